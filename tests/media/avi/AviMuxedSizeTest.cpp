// The bound of a part that libavformat's AVI muxer writes, on movies of several GiB laid out in
// memory: the plan searches with it, so it must never shrink as a part grows, also where the
// part's first RIFF list fills and where it may or may not hold the last chunk. Against the
// muxer itself it is checked by the soak (a real 2.3 GB movie) and, exact below 1 GiB, by
// splicor-cli's tests on AVIs from several writers.
#include <gtest/gtest.h>

#include <ostream>

#include "media/avi/AviFormat.h"
#include "media/avi/AviMuxedSize.h"

namespace splicor::media::avi {
namespace {

struct Movie {
    const char* name;
    int64_t videoBytes;   // a frame's chunk, padded
    int64_t audioPerKey;  // audio packets measured with each key frame
    uint32_t keyEvery;
    int64_t largestChunk;
    int64_t streams;
};

void PrintTo(const Movie& movie, std::ostream* out) { *out << movie.name; }

// 25 frames a second, 3.5 GiB of them.
MuxedPartSizes sizesOf(const Movie& movie, uint32_t& frames) {
    frames = static_cast<uint32_t>((int64_t{7} << 29) / movie.videoBytes);
    MeasuredFrames measured;
    measured.bytesBefore = {0};
    measured.videoPacketsBefore = {0};
    measured.audioPacketsBefore = {0};
    std::vector<uint32_t> keys;
    for (uint32_t f = 0; f < frames; ++f) {
        const bool key = f % movie.keyEvery == 0;
        if (key) keys.push_back(f);
        const int64_t audio = key ? movie.audioPerKey : 0;
        measured.bytesBefore.push_back(measured.bytesBefore.back() + movie.videoBytes +
                                       418 * audio);
        measured.videoPacketsBefore.push_back(f + 1);
        measured.audioPacketsBefore.push_back(measured.audioPacketsBefore.back() + audio);
    }
    return MuxedPartSizes(measured, keys, 25, {9000, movie.streams, movie.largestChunk});
}

class AviMuxedSizeTest : public ::testing::TestWithParam<Movie> {};

TEST_P(AviMuxedSizeTest, NeverShrinksAsThePartGrows) {
    uint32_t frames = 0;
    const MuxedPartSizes sizes = sizesOf(GetParam(), frames);
    for (const uint32_t first : {0u, GetParam().keyEvery * 7}) {
        int64_t last = 0;
        for (uint32_t end = first + 1; end <= frames; ++end) {
            const int64_t bytes = sizes.bytes(first, end);
            ASSERT_GE(bytes, last) << "frames " << first << " to " << end;
            last = bytes;
        }
    }
}

// Beyond the first list (and the ten seconds after it that the bound allows the muxer's
// interleaving) a chunk pays an ix## entry and no idx1 record: a part grown from 2.2 to 3.4 GiB
// grows by its chunks, their heads and 8 bytes each, and at most two more lists.
TEST_P(AviMuxedSizeTest, OnlyTheFirstListsChunksHaveIdx1Records) {
    const Movie& movie = GetParam();
    uint32_t frames = 0;
    const MuxedPartSizes sizes = sizesOf(movie, frames);
    const int64_t chunkBytes = movie.videoBytes + 8;
    const auto framesOf = [&](double gib) {
        const auto f = static_cast<uint32_t>(gib * (int64_t{1} << 30) / chunkBytes);
        return f - f % movie.keyEvery;  // a key frame, where the measure holds a GOP's audio
    };
    const uint32_t whole = framesOf(3.4);
    const uint32_t half = framesOf(2.2);
    ASSERT_LE(whole, frames);
    // Of the second half's chunks, each adds its bytes, its head and an 8-byte ix## entry.
    const int64_t grown = sizes.bytes(0, whole) - sizes.bytes(0, half);
    const int64_t video = whole - half;
    const int64_t audio = (whole - half) / movie.keyEvery * movie.audioPerKey;
    const int64_t data = video * chunkBytes + audio * (418 + 8);
    EXPECT_GE(grown, data + 8 * (video + audio));
    EXPECT_LE(grown, data + 8 * (video + audio) + 2 * (24 + 32 * movie.streams));
}

INSTANTIATE_TEST_SUITE_P(Movies, AviMuxedSizeTest,
                         ::testing::Values(Movie{"dvd_rate", 40000, 38, 25, 200000, 2},
                                           Movie{"long_gops", 12000, 380, 250, 60000, 3},
                                           Movie{"huge_chunks", 4000000, 38, 25, 300000000, 2},
                                           Movie{"video_only", 100000, 0, 12, 150000, 1}),
                         [](const ::testing::TestParamInfo<Movie>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace splicor::media::avi
