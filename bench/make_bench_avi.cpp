// Writes a large AVI for the reader benchmarks: interleaved video and audio chunks of varying
// size up to a given file size, with or without an "idx1" index at the end.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/AviWriter.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_avi FILE SIZE_BYTES index|noindex\n");
        return 64;
    }
    const std::string path = argv[1];
    const int64_t size = std::atoll(argv[2]);
    const bool withIndex = std::string(argv[3]) == "index";
    splicor::testing::AviWriter avi(path, {.audioStream = true, .randomPayload = true});
    std::mt19937 random(42);
    const int64_t reserve = withIndex ? size / 14000 * 32 : 0;  // room for two records a frame
    while (avi.position() < size - reserve - 40'000) {
        avi.video(4000 + random() % 20000);
        avi.audio(640);
    }
    if (withIndex) avi.index(splicor::testing::AviWriter::IndexBase::Movi);
    avi.finish();
    std::printf("%s: %lld bytes, %zu video chunks\n", path.c_str(),
                static_cast<long long>(avi.position()), avi.videoPositions().size());
    return 0;
}
