// Reading a 200,000-frame log and computing a plan, the two things a user waits for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SampleLog.h"
#include "analysis/AnalyseFile.h"
#include "planning/KeyFramePlan.h"
#include "planning/PartSizeModel.h"
#include "planning/Plan.h"

namespace {

// Writes the log to the temp directory only when no file is there yet, so later runs reuse it and
// the writing stays outside every timed loop. A file already at that path is used as it stands.
std::string logOf200000Frames() {
    const auto path = std::filesystem::temp_directory_path() / "splicor-bench-200000.log";
    if (!std::filesystem::exists(path)) {
        const std::string log =
            splicor::samples::encoderLog(splicor::samples::movieFrameBits(200000, 2000, 25, 1));
        std::ofstream(path, std::ios::binary)
            .write(log.data(), static_cast<std::streamsize>(log.size()));
    }
    return path.string();
}

// Each iteration reads and analyses the whole log. Bytes processed are the iteration count times
// the file size, so the report shows throughput.
void ReadEncoderLog200000(benchmark::State& state) {
    const std::string path = logOf200000Frames();
    for (auto _ : state) {
        const splicor::Analysis analysis = splicor::AnalyseFile(path, {}, {});
        benchmark::DoNotOptimize(analysis.MovieBytes);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(ReadEncoderLog200000)->Unit(benchmark::kMillisecond);

void PlanWithThreeCuts(benchmark::State& state) {
    // There are 135,000 positions, each 130,000 beyond the last. Position i is 130,000 × (i + 1),
    // so the last one is 17,550,000,000.
    std::vector<int64_t> positions(135000);
    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = 130000 * static_cast<int64_t>(i + 1);
    // The inputs hold a pointer to positions, so the vector must outlive every computePlan call in
    // the loop below.
    const splicor::PlanInputs in{135000, 25, 2193750000, 0, &positions, 650, true, false};
    for (auto _ : state) {
        const splicor::Plan plan = splicor::computePlan(in);
        benchmark::DoNotOptimize(plan.cuts);
    }
}
BENCHMARK(PlanWithThreeCuts);

// Key-frame cuts on 216,000 frames with a key frame every 20 (10,800): range(0) parts; 0 stands
// for the half-first layout of three CDs (½, 1, 1, ½), which takes the sweep instead of greedy.
void KeyFrameCuts216000(benchmark::State& state) {
    const auto bits = splicor::samples::movieFrameBits(216000, 2000, 25, 1);
    std::vector<int64_t> positions;
    int64_t sum = 0;
    // This is a running sum, so positions[i] is the total of bits 0 through i, the end of frame i.
    // That matches PositionsMark::FrameEnds.
    for (int64_t b : bits) positions.push_back(sum += b);
    std::vector<uint32_t> keys;
    // The key frames are 0, 20, …, 215,980, which makes 10,800 entries.
    for (uint32_t k = 0; k < 216000; k += 20) keys.push_back(k);
    const splicor::PartSizeModel model(
        splicor::measureFromPositions(positions, 216000, splicor::PositionsMark::FrameEnds), keys,
        25, 128000, {10240, 16, 0, 0, 0});
    const int64_t whole = model.predict(0, 216000);
    const auto parts = static_cast<size_t>(state.range(0));
    // Each of the parts capacities is a quarter above an even share, and the division is done
    // first. With 2 parts, each is whole / 2 × 125 / 100.
    std::vector<int64_t> capacities(parts, whole / static_cast<int64_t>(parts) * 125 / 100);
    // When range(0) is 0, the vector above is empty. It is replaced by four capacities of a sixth,
    // a third, a third and a sixth of whole, each with 1,000,000 added. Together they come to
    // whole + 4,000,000.
    if (parts == 0)
        capacities = {whole / 6 + 1000000, whole / 3 + 1000000, whole / 3 + 1000000,
                      whole / 6 + 1000000};
    for (auto _ : state) {
        const splicor::KeyFramePlan plan =
            splicor::planKeyFrameCuts(model.predictor(), 216000, keys, capacities);
        // A plan that does not fit marks the run as an error with the plan's own reason.
        if (!plan.fits) state.SkipWithError(plan.reason.c_str());
        benchmark::DoNotOptimize(plan.cuts);
    }
}
BENCHMARK(KeyFrameCuts216000)->Arg(0)->Arg(2)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

// The exact cuts of a part-size plan, every frame a possible start.
void FrameCuts216000(benchmark::State& state) {
    const auto bits = splicor::samples::movieFrameBits(216000, 2000, 25, 1);
    std::vector<int64_t> positions;
    int64_t sum = 0;
    for (int64_t b : bits) positions.push_back(sum += b);
    const splicor::PartSizeModel model(
        splicor::measureFromPositions(positions, 216000, splicor::PositionsMark::FrameEnds), {}, 25,
        128000, {});
    for (auto _ : state) {
        // The capacities are recomputed inside the loop, so both calls are timed. 350 × 1048576 is
        // 367,001,600.
        const auto capacities =
            splicor::partSizeCapacities(model.predictor(), 216000, 350 * 1048576);
        const splicor::KeyFramePlan plan =
            splicor::planFrameCuts(model.predictor(), 216000, capacities);
        benchmark::DoNotOptimize(plan.cuts);
    }
}
BENCHMARK(FrameCuts216000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
