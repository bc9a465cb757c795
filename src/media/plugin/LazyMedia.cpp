// splicor-cli's side of the media functions: the media module (and with it libav's many
// libraries) is loaded on the first call, so that a log or a plain AVI plan starts quickly.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "media/plugin/MediaPlugin.h"

namespace splicor::media {
namespace {

namespace fs = std::filesystem;

struct Loaded {
    const plugin::Api* api = nullptr;
    std::string error;  // why there is no api
};

fs::path programDir() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program.parent_path();
}

// The installed place (relative to the program's folder, as in a relocated or unpacked tree)
// first, then beside the program, as in the build folder.
Loaded load() {
    const fs::path dir = programDir();
    if (dir.empty()) return {nullptr, "cannot find the program's folder"};
    const std::array<fs::path, 2> candidates = {
        dir / SPLICOR_MEDIA_MODULE_RELATIVE,
        dir / fs::path(SPLICOR_MEDIA_MODULE_RELATIVE).filename()};
    std::string tried;
    for (const fs::path& candidate : candidates) {
        std::error_code error;
        if (!fs::exists(candidate, error)) {
            tried += (tried.empty() ? "" : ", ") + candidate.lexically_normal().string();
            continue;
        }
        void* module = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!module) return {nullptr, dlerror()};
        auto entry = reinterpret_cast<plugin::Entry>(dlsym(module, plugin::kEntryName));
        const plugin::Api* api = entry ? entry() : nullptr;
        if (!api || api->version != plugin::kApiVersion)
            return {nullptr, candidate.string() + " is not this program's media module"};
        return {api, {}};
    }
    return {nullptr, "the media module is missing (looked for " + tried + ")"};
}

// Loaded once, on first use; the module stays until the program ends.
template <typename Error>
const plugin::Api& api() {
    static const Loaded loaded = load();
    if (!loaded.api) throw Error("cannot load the media module: " + loaded.error);
    return *loaded.api;
}

// Throws what the module's function would have thrown.
template <typename Error>
void rethrow(const plugin::Failure& failure) {
    switch (failure.kind) {
        case plugin::Failure::Kind::none:
            return;
        case plugin::Failure::Kind::stopped:
            // Where the module's function throws MediaError, its stop stays one.
            if constexpr (std::is_same_v<Error, MediaError>) throw Stopped();
            throw JobStopped();
        case plugin::Failure::Kind::analysis:
            throw AnalysisError(failure.message);
        case plugin::Failure::Kind::media:
            throw Error(failure.message);
    }
}

}  // namespace

MediaAnalysis analyseWithLibav(const std::string& fileName, const Progress& progress,
                               std::stop_token stop) {
    // A Matroska or MP4 file our own readers take needs no libav.
    if (std::optional<MediaAnalysis> own = analyseWithOwnReaders(fileName, progress, stop))
        return std::move(*own);
    MediaAnalysis result;
    rethrow<AnalysisError>(api<AnalysisError>().analyseWithLibav(fileName, progress, stop, result));
    return result;
}

PartSizeInputs libavPartSizeInputs(const std::string& fileName, const Analysis& analysis,
                                   const Progress& progress, std::stop_token stop) {
    PartSizeInputs result;
    rethrow<AnalysisError>(
        api<AnalysisError>().libavPartSizeInputs(fileName, analysis, progress, stop, result));
    return result;
}

std::vector<WrittenPart> muxParts(const SourceFile& source, const std::vector<uint32_t>& cutFrames,
                                  const std::vector<int64_t>& maxBytes,
                                  const std::string& outputDir, const std::string& stem, bool force,
                                  const MediaProgress& progress, std::stop_token stop) {
    std::vector<WrittenPart> result;
    rethrow<MediaError>(api<MediaError>().muxParts(source, cutFrames, maxBytes, outputDir, stem,
                                                   force, progress, stop, result));
    return result;
}

}  // namespace splicor::media
