// The media module's entry point: the libav-backed functions behind the table splicor-cli loads.
#include <exception>
#include <new>

#include "media/FallbackNote.h"
#include "media/plugin/MediaPlugin.h"

namespace splicor::media::plugin {
namespace {

// Runs work and turns whatever it throws into a Failure.
template <typename Work>
Failure guarded(Work&& work) {
    // The work runs inside the try, so nothing it throws crosses the table into the program that
    // loaded the module. A normal return gives a Failure of Kind::none with an empty message.
    try {
        work();
        return {};
    } catch (const JobStopped&) {
        // Both stop exceptions become Kind::stopped with no message.
        return {Failure::Kind::stopped, {}};
    } catch (const Stopped&) {
        return {Failure::Kind::stopped, {}};
    } catch (const AnalysisError& error) {
        return {Failure::Kind::analysis, error.what()};
    } catch (const MediaError& error) {
        return {Failure::Kind::media, error.what()};
    } catch (const std::bad_alloc&) {
        // Out-of-memory gets a fixed message rather than what().
        return {Failure::Kind::media, "out of memory"};
    } catch (const std::exception& error) {
        return {Failure::Kind::media, error.what()};
    } catch (...) {
        return {Failure::Kind::media, "an unknown failure in the media module"};
    }
}

// The initialisation is positional, so the entries must follow Api's field order. The lambdas
// capture nothing, which lets them convert to the table's function pointers.
const Api kApi = {
    kApiVersion,
    [](const std::string& fileName, const Progress& progress, std::stop_token stop,
       MediaAnalysis& result) {
        // The result is assigned only after the call returns, so a throw leaves the caller's
        // result untouched.
        return guarded([&] { result = media::analyseWithLibav(fileName, progress, stop); });
    },
    [](const std::string& fileName, const Analysis& analysis, const Progress& progress,
       std::stop_token stop, PartSizeInputs& result) {
        return guarded(
            [&] { result = media::libavPartSizeInputs(fileName, analysis, progress, stop); });
    },
    [](const SourceFile& source, const std::vector<uint32_t>& cutFrames,
       const std::vector<int64_t>& maxBytes, const std::string& outputDir, const std::string& stem,
       bool force, const MediaProgress& progress, std::stop_token stop,
       std::vector<WrittenPart>& result) {
        return guarded([&] {
            result = media::muxParts(source, cutFrames, maxBytes, outputDir, stem, force, progress,
                                     stop);
        });
    },
};

}  // namespace
}  // namespace splicor::media::plugin

// extern "C" keeps the name unmangled so it matches kEntryName, and default visibility exports it.
extern "C" __attribute__((visibility("default"))) const splicor::media::plugin::Api*
splicorMediaPlugin() {
    splicor::media::leaveOwnReaderNotesToTheProgram();
    // The table has static storage, so the pointer stays valid while the module is loaded.
    return &splicor::media::plugin::kApi;
}
