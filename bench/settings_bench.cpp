// Opening and saving a 50 MB settings file (blank lines between the sections), side by side
// with a plain copy of the same file through a temporary file, flushed and renamed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace {

namespace fs = std::filesystem;

fs::path folder() {
    static const fs::path path = [] {
        fs::path made = fs::temp_directory_path() / "splicor-settings-bench";
        fs::create_directories(made);
        return made;
    }();
    return path;
}

// A fresh copy of the padded file for each run, so that every Save starts from it.
fs::path paddedFile() {
    const fs::path path = folder() / "Splicor.ini";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[Window]\nLeft=1\nTop=2\n"
        << std::string(50 << 20, '\n') << "[Settings]\nFramerate=30\nCD Size=1\n";
    return path;
}

double peakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void LoadSettings50MB(benchmark::State& state) {
    const fs::path path = paddedFile();
    for (auto _ : state) {
        const auto settings = splicor::loadSettings(path);
        benchmark::DoNotOptimize(settings);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
    state.counters["peak_rss_MB"] = peakMegabytes();
}
BENCHMARK(LoadSettings50MB)->Unit(benchmark::kMillisecond);

void SaveSettings50MB(benchmark::State& state) {
    const fs::path path = paddedFile();
    splicor::Settings settings;
    settings.left = 100;
    settings.top = 80;
    settings.framerate = "25";
    settings.cdSize = 1;
    settings.audioBitrate = "128";
    for (auto _ : state) splicor::saveSettings(path, settings);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
    state.counters["peak_rss_MB"] = peakMegabytes();
}
BENCHMARK(SaveSettings50MB)->Unit(benchmark::kMillisecond);

// What any safe save costs at least: copy the file as cp does (128 KiB at a time) into a
// new file, flush it, rename it over the old one.
void CopyThroughTemporary50MB(benchmark::State& state) {
    const fs::path path = paddedFile();
    const fs::path copy = folder() / "copy.tmp";
    std::vector<char> buffer(128 << 10);
    for (auto _ : state) {
        const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ssize_t count;
        while ((count = ::read(in, buffer.data(), buffer.size())) > 0)
            benchmark::DoNotOptimize(::write(out, buffer.data(), static_cast<size_t>(count)));
        ::fsync(out);
        ::close(out);
        ::close(in);
        fs::rename(copy, path);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(CopyThroughTemporary50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
