// Reading a 200,000-frame log and computing a plan, the two things a user waits for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SampleLog.h"
#include "analysis/ActionThread.h"
#include "planning/Plan.h"

namespace {

std::string logOf200000Frames() {
    const auto path = std::filesystem::temp_directory_path() / "splicor-bench-200000.log";
    if (!std::filesystem::exists(path)) {
        const std::string log =
            splicor::samples::encoderLog(splicor::samples::movieFrameBits(200000, 2000, 25, 1));
        std::ofstream(path, std::ios::binary).write(log.data(), static_cast<std::streamsize>(log.size()));
    }
    return path.string();
}

void ReadEncoderLog200000(benchmark::State& state) {
    const std::string path = logOf200000Frames();
    for (auto _ : state) {
        splicor::AnalysisResults results;
        splicor::SilentJobView view(path);
        splicor::TActionThread job(results, view);
        job.Execute();
        benchmark::DoNotOptimize(results.MovieBytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(ReadEncoderLog200000)->Unit(benchmark::kMillisecond);

void PlanWithThreeCuts(benchmark::State& state) {
    std::vector<int64_t> positions(135000);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = 130000 * static_cast<int64_t>(i + 1);
    const splicor::PlanInputs in{135000, 25, 2193750000, 0, &positions, 650, true, false};
    for (auto _ : state) {
        const splicor::Plan plan = splicor::computePlan(in);
        benchmark::DoNotOptimize(plan.cuts);
    }
}
BENCHMARK(PlanWithThreeCuts);

}  // namespace

BENCHMARK_MAIN();
