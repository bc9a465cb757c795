// Frame times of a packet list: none when every picture lies within half a frame of the movie's
// rate (in whatever order the pictures are stored), each frame's start otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "media/MediaAnalysis.h"
#include "media/MediaIndex.h"

namespace splicor::media {
namespace {

// Video at 25 fps in milliseconds, one packet a frame in file order with these pts.
MediaIndex videoWithPts(const std::vector<int64_t>& pts) {
    MediaIndex index;
    index.container = "matroska";
    index.streams.push_back({StreamKind::video, "h264", 1, 1000});
    index.videoStream = 0;
    index.frameRate = 25;
    for (size_t i = 0; i < pts.size(); ++i) {
        MediaPacket packet;
        packet.stream = 0;
        packet.position = static_cast<int64_t>(i) * 100;
        packet.size = 100;
        packet.key = i == 0;
        packet.pts = pts[i];
        packet.dts = pts[i];
        packet.duration = 40;
        packet.frame = static_cast<int64_t>(i);
        index.packets.push_back(packet);
    }
    index.videoFrameCount = static_cast<int64_t>(pts.size());
    return index;
}

TEST(FrameTimes, OnlyWhereAPictureLiesOffTheRate) {
    struct Case {
        const char* name;
        std::vector<int64_t> pts;
        std::vector<double> times;  // empty: one rate
    };
    const Case cases[] = {
        {"steady", {0, 40, 80, 120, 160}, {}},
        {"B-frames stored ahead", {0, 120, 40, 80, 160}, {}},
        {"jitter within half a frame", {3, 39, 85, 118, 161}, {}},
        // 60 lies exactly half a frame from 40 and from 80: still the rate.
        {"half a frame on both sides", {0, 60, 80, 120}, {}},
        {"a picture off the rate", {0, 40, 105, 120}, {0.0, 0.04, 0.105, 0.12, 0.16}},
        {"a start later than the rest", {40, 80, 140, 160}, {0.0, 0.04, 0.1, 0.12, 0.16}},
        {"two pictures at one time", {0, 40, 40, 120}, {0.0, 0.04, 0.04, 0.12, 0.16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaAnalysis result = analysisFromIndex(videoWithPts(c.pts));
        ASSERT_EQ(result.analysis.frameTimes.size(), c.times.size());
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_NEAR(result.analysis.frameTimes[i], c.times[i], 1e-9) << i;
    }
}

// The packets given one by one, with the frames' starts told at the end, come out as the list.
TEST(FrameTimes, StartsToldAtTheEndAgreeWithTheList) {
    const MediaIndex index = videoWithPts({0, 40, 105, 120, 160, 200});
    PacketAnalysis packets(false);
    for (const MediaPacket& packet : index.packets) packets.add(packet, true, true, false);
    const MediaAnalysis told =
        packets.finish(index, [&](uint32_t frame) { return index.packets[frame].pts; });
    const MediaAnalysis listed = analysisFromIndex(index);
    EXPECT_EQ(told.analysis.frameTimes, listed.analysis.frameTimes);
    EXPECT_EQ(told.analysis.FramePositions, listed.analysis.FramePositions);
    EXPECT_EQ(told.sizes.measured.bytesBefore, listed.sizes.measured.bytesBefore);
    EXPECT_FALSE(told.analysis.frameTimes.empty());
}

}  // namespace
}  // namespace splicor::media
