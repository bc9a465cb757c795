#include <gtest/gtest.h>

#include "planning/PartSizeModel.h"

namespace splicor {
namespace {

TEST(MeasuredFrames, FromTheReadersPositions) {
    // A log's entry is the running size through its frame.
    EXPECT_EQ(measureFromPositions({8000, 16000, 24004}, 3, PositionsMark::FrameEnds).bytesBefore,
              (std::vector<int64_t>{0, 1000, 2000, 3000}));
    // An AVI's entry is where its frame's chunk begins; the end closes the last frame.
    const MeasuredFrames avi =
        measureFromPositions({8 * 100, 8 * 1100, 8 * 2100}, 3, PositionsMark::FrameStarts, 3100);
    EXPECT_EQ(avi.bytesBefore, (std::vector<int64_t>{0, 1000, 2000, 3000}));
    EXPECT_EQ(avi.frameCount(), 3u);
    EXPECT_TRUE(avi.videoPacketsBefore.empty());
    // More positions than frames: only the movie's frames count; an end before the last start
    // leaves the last frame empty; a position that steps back does not make a running sum shrink.
    EXPECT_EQ(measureFromPositions({800, 8800, 4800, 80000}, 3, PositionsMark::FrameStarts, 0)
                  .bytesBefore,
              (std::vector<int64_t>{0, 1000, 1000, 1000}));
    EXPECT_EQ(measureFromPositions({}, 0, PositionsMark::FrameEnds).frameCount(), 0u);
}

TEST(MeasuredFrames, FromAPacketList) {
    // Audio ahead of the first frame goes with frame 0, audio behind a frame with that frame.
    const MeasuredFrames m = measureFromPackets(
        {{50, false}, {1000, true}, {100, false}, {2000, true}, {3000, true}, {10, false}});
    EXPECT_EQ(m.bytesBefore, (std::vector<int64_t>{0, 1150, 3150, 6160}));
    EXPECT_EQ(m.videoPacketsBefore, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(m.audioPacketsBefore, (std::vector<int64_t>{0, 2, 2, 3}));
    EXPECT_EQ(measureFromPackets({{50, false}}).frameCount(), 0u);
}

TEST(PartSizeModel, AddsEachTermOnce) {
    // Ten frames of 1000 bytes at 25 fps; frames 0 and 5 are key frames.
    MeasuredFrames frames =
        measureFromPositions({8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 72000, 80000},
                             10, PositionsMark::FrameEnds);
    struct Case {
        const char* name;
        int32_t audio;
        ContainerOverhead overhead;
        uint32_t first, end;
        int64_t bytes;
    };
    const Case cases[] = {
        {"data alone", 0, {}, 0, 10, 10000},
        {"an empty part", 0, {}, 3, 3, 0},
        {"audio of 0.4 s at 128 kbps", 128000, {}, 0, 10, 10000 + 6400},
        {"audio of 0.04 s at 100 bps: 4 bits round to half a byte, then to even",
         100,
         {},
         0,
         1,
         1000 + 0},
        {"audio of 0.12 s at 100 bps: 12 bits are 1.5 bytes, round to 2", 100, {}, 0, 3, 3000 + 2},
        {"fixed bytes", 0, {10240, 0, 0, 0, 0}, 2, 4, 2000 + 10240},
        {"a packet per frame", 0, {0, 24, 0, 0, 0}, 2, 7, 5000 + 5 * 24},
        {"key frames in the part", 0, {0, 0, 0, 100, 0}, 0, 10, 10000 + 200},
        {"one key frame of two", 0, {0, 0, 0, 100, 0}, 1, 10, 9000 + 100},
        {"per second: 0.4 s × 1000", 0, {0, 0, 0, 0, 1000}, 0, 10, 10000 + 400},
        {"everything", 8000, {10240, 16, 16, 8, 10}, 5, 10, 5000 + 200 + 10240 + 80 + 8 + 2},
    };
    for (const auto& c : cases) {
        const PartSizeModel model(frames, {0, 5}, 25, c.audio, c.overhead);
        EXPECT_EQ(model.predict(c.first, c.end), c.bytes) << c.name;
        EXPECT_EQ(model.predictor()(c.first, c.end), c.bytes) << c.name;
    }
}

TEST(PartSizeModel, CountsThePacketsOfAPacketList) {
    const MeasuredFrames m = measureFromPackets(
        {{50, false}, {1000, true}, {100, false}, {2000, true}, {3000, true}, {10, false}});
    const PartSizeModel model(m, {0, 2}, 25, 0, {0, 20, 10, 0, 0});
    EXPECT_EQ(model.predict(0, 3), 6160 + 3 * 20 + 3 * 10);
    EXPECT_EQ(model.predict(1, 2), 2000 + 20);
    EXPECT_EQ(model.predict(2, 3), 3010 + 20 + 10);
}

}  // namespace
}  // namespace splicor
