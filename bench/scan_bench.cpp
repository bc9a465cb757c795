// The chunk scan's reading in process: blocks copied out of the page cache alone, searched
// in turn, searched by the caller while other threads read ahead, searched by whichever
// thread read them (the scan now), and searched in a mapping.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/AviChunks.h"
#include "analysis/InputFile.h"
#include "analysis/ReadAhead.h"

namespace {

using splicor::InputFile;
using splicor::ReadAhead;
namespace avi = splicor::avi;

constexpr size_t kBlockBytes = 1'000'003;

// The 1.5 GB AVI without an index that bench/avi_bench.sh writes, or SPLICOR_BENCH_AVI.
std::string movie(benchmark::State& state) {
    const char* given = std::getenv("SPLICOR_BENCH_AVI");
    const std::string path =
        given ? given : SPLICOR_SOURCE_DIR "/bench/data/movie-1500MB-noindex.avi";
    if (!std::filesystem::exists(path))
        state.SkipWithError(("no " + path + ": run bench/avi_bench.sh").c_str());
    return path;
}

size_t search(const unsigned char* data, size_t size) {
    size_t found = 0;
    if (size < 4) return 0;
    for (size_t j = avi::findTag(data, 0, size - 4, avi::kVideoTag); j != avi::kNotFound;
         j = avi::findTag(data, j + 1, size - 4, avi::kVideoTag))
        ++found;
    return found;
}

void setBytes(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(path)));
}

// What cat does: blocks copied, nothing searched.
void CopyBlocks(benchmark::State& state) {
    const std::string path = movie(state);
    avi::ByteBuffer block(kBlockBytes);
    for (auto _ : state) {
        InputFile file(path);
        for (int64_t at = 0;;) {
            const size_t got = file.readAt(at, block.data(), kBlockBytes);
            if (got < kBlockBytes) break;
            at += kBlockBytes - 3;
        }
    }
    setBytes(state, path);
}
BENCHMARK(CopyBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan before read-ahead: pieces of 128 KiB read and searched in turn on one thread.
void SearchInTurn(benchmark::State& state) {
    const std::string path = movie(state);
    avi::ByteBuffer block(kBlockBytes);
    size_t found = 0;
    for (auto _ : state) {
        InputFile file(path);
        for (int64_t at = 0;;) {
            size_t got = 0;
            size_t searched = 0;
            while (got < kBlockBytes) {
                const size_t want = std::min<size_t>(1 << 17, kBlockBytes - got);
                const size_t piece =
                    file.readAt(at + static_cast<int64_t>(got), block.data() + got, want);
                got += piece;
                if (got >= searched + 4) {
                    found += search(block.data() + searched, got - searched);
                    searched = got - 3;
                }
                if (piece < want) break;
            }
            if (got < kBlockBytes) break;
            at += kBlockBytes - 3;
        }
    }
    benchmark::DoNotOptimize(found);
    setBytes(state, path);
}
BENCHMARK(SearchInTurn)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each block searched while range(0) threads read the next ones: by the caller when range(1)
// is 0, by the thread that read it when range(1) is 1 (the scan now: one reader besides the
// caller, which reads and searches too while it would wait).
void SearchWhileReadingAhead(benchmark::State& state) {
    const std::string path = movie(state);
    const bool searchedWhereRead = state.range(1) != 0;
    ReadAhead::Search searchWhereRead;
    if (searchedWhereRead)
        searchWhereRead = [](const unsigned char* data, size_t size, std::vector<uint32_t>& marks) {
            avi::findAllTags(data, size, avi::kVideoTag, marks);
        };
    size_t found = 0;
    for (auto _ : state) {
        InputFile file(path);
        ReadAhead ahead(file, kBlockBytes, 3, {}, static_cast<unsigned>(state.range(0)),
                        searchWhereRead);
        for (int64_t at = 0;;) {
            const ReadAhead::Block block = ahead.blockAt(at);
            found += searchedWhereRead ? block.marks.size() : search(block.data, block.size);
            if (block.size < kBlockBytes) break;
            at += kBlockBytes - 3;
        }
    }
    benchmark::DoNotOptimize(found);
    setBytes(state, path);
}
BENCHMARK(SearchWhileReadingAhead)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same blocks searched in a read-only mapping of the file, nothing copied; range(0) = 1
// asks for huge pages. In a virtual machine each first touch of a 4 KiB page of a mapping
// costs microseconds, so this is several times slower than copying, unless the page cache
// holds the file in 2 MiB pieces (read in through a huge-page mapping, not by cat or read),
// which the kernel then maps whole.
void SearchMapped(benchmark::State& state) {
    const std::string path = movie(state);
    const size_t size = std::filesystem::file_size(path);
    size_t found = 0;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (fd >= 0) ::close(fd);
        if (mapped == MAP_FAILED) {
            state.SkipWithError("cannot map the file");
            break;
        }
        if (state.range(0)) ::madvise(mapped, size, MADV_HUGEPAGE);
        const auto* data = static_cast<const unsigned char*>(mapped);
        for (size_t at = 0;;) {
            const size_t got = std::min(kBlockBytes, size - at);
            found += search(data + at, got);
            if (got < kBlockBytes) break;
            at += kBlockBytes - 3;
        }
        ::munmap(mapped, size);
    }
    benchmark::DoNotOptimize(found);
    setBytes(state, path);
}
BENCHMARK(SearchMapped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
