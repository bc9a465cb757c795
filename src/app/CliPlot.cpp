// Loads the plot module (beside the program, or where it is installed) and hands it the chart's
// numbers.
#include "app/CliPlot.h"

#include <dlfcn.h>

#include <array>
#include <filesystem>
#include <vector>

#include "plot/PlotModuleApi.h"

namespace splicor::cli {
namespace {

namespace fs = std::filesystem;

// The writer's entry point once the module is loaded, or a null entry and in error the reason none
// could be had.
struct Loaded {
    plot::module::WriteSvg writeSvg = nullptr;
    std::string error;
};

// Looks first at the configured relative path under the program's own folder, then for the same
// file name directly beside the program. The first candidate that exists decides the result: if it
// fails to load or lacks the entry symbol, the other candidate is not tried.
Loaded loadModule() {
    std::error_code error;
    const fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path();
    if (error) return {nullptr, "cannot find the program's folder"};
    const std::array<fs::path, 2> candidates = {
        dir / SPLICOR_PLOT_MODULE_RELATIVE,
        dir / fs::path(SPLICOR_PLOT_MODULE_RELATIVE).filename()};
    for (const fs::path& candidate : candidates) {
        // With the error_code overload, a path that cannot be checked counts as absent.
        if (!fs::exists(candidate, error)) continue;
        void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) return {nullptr, dlerror()};
        auto entry =
            reinterpret_cast<plot::module::WriteSvg>(dlsym(module, plot::module::kEntryName));
        if (!entry) return {nullptr, candidate.string() + " is not this program's plot module"};
        return {entry, {}};
    }
    // The first candidate is normalised because the relative path may hold ".." steps; the second
    // is already plain.
    return {nullptr, "the plot module is missing (looked for " +
                         candidates[0].lexically_normal().string() + " and " +
                         candidates[1].string() + ")"};
}

}  // namespace

std::optional<std::string> writePlot(const std::string& svgPath, const Report& report,
                                     const media::PartSizeInputs& sizes) {
    const Analysis& analysis = *report.analysis;
    std::vector<uint32_t> cuts;
    std::vector<int64_t> partBytes;
    // A fitting key-frame plan gives both cuts and part sizes; the CD plan gives only its cuts,
    // dropping unused zero slots, so partBytes stays empty and the chart then has no part sizes.
    if (report.keyFrames && report.keyFrames->plan && report.keyFrames->plan->fits) {
        cuts = report.keyFrames->plan->cuts;
        partBytes = report.keyFrames->plan->partBytes;
    } else if (report.plan && report.plan->fits()) {
        for (uint32_t cut : report.plan->cuts)
            if (cut != 0) cuts.push_back(cut);
    }
    // A static empty list, so keys can refer to something that outlives the call when no key
    // frames are known.
    static const std::vector<uint32_t> none;
    const std::vector<uint32_t>& keys = sizes.keyFrames      ? *sizes.keyFrames
                                        : analysis.keyFrames ? *analysis.keyFrames
                                                             : none;
    // The chart holds only raw pointers into svgPath, title, the analysis, keys, cuts and
    // partBytes, so each must live until writeSvg returns; title is a named local for that reason.
    plot::module::Chart chart;
    chart.path = svgPath.c_str();
    const std::string title = fs::path(report.file).filename().string();
    chart.title = title.c_str();
    chart.framePositions = analysis.FramePositions.data();
    chart.frameCount = analysis.FramePositions.size();
    chart.endBits = analysis.MovieBytes * 8;
    chart.frameRate = report.parameters.FrameRate;
    chart.keyFrames = keys.data();
    chart.keyFrameCount = keys.size();
    chart.cuts = cuts.data();
    chart.cutCount = cuts.size();
    chart.partBytes = partBytes.data();
    chart.partCount = partBytes.size();
    chart.width = 960;
    chart.height = 320;

    // The module is loaded only after the chart is built; a load failure returns before any file
    // is written.
    const Loaded loaded = loadModule();
    if (!loaded.writeSvg) return "cannot load the plot module: " + loaded.error;
    // Zero-filled so the text reads as empty if the module reports nothing; a nonzero return means
    // the SVG was not written.
    std::array<char, 512> error{};
    if (loaded.writeSvg(&chart, error.data(), error.size()) != 0)
        return "cannot write " + svgPath + ": " + error.data();
    return std::nullopt;
}

}  // namespace splicor::cli
