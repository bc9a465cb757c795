// Packets beside the video are measured with the key frame whose part the muxers' writer puts
// them in: by their time, exactly, whatever their place in the file.
#include <gtest/gtest.h>

#include "media/MediaIndex.h"
#include "media/PacketTimes.h"

namespace splicor::media {
namespace {

// Video at 25 fps (base 1/25) and audio in milliseconds (base 1/1000).
MediaIndex movie(const std::string& container) {
    MediaIndex index;
    index.container = container;
    index.streams = {{StreamKind::video, "h264", 1, 25}, {StreamKind::audio, "aac", 1, 1000}};
    index.videoStream = 0;
    return index;
}

MediaPacket frame(int64_t number, int64_t pts, int64_t dts, bool key, int32_t size = 1000) {
    MediaPacket packet;
    packet.stream = 0;
    packet.frame = number;
    packet.pts = pts;
    packet.dts = dts;
    packet.key = key;
    packet.size = size;
    return packet;
}

MediaPacket audio(int64_t ms, int32_t size) {
    MediaPacket packet;
    packet.stream = 1;
    packet.pts = ms;
    packet.dts = ms;
    packet.size = size;
    return packet;
}

// Bytes of each frame, from the running sums.
std::vector<int64_t> perFrame(const MeasuredFrames& measured) {
    std::vector<int64_t> bytes;
    for (size_t f = 1; f < measured.bytesBefore.size(); ++f)
        bytes.push_back(measured.bytesBefore[f] - measured.bytesBefore[f - 1]);
    return bytes;
}

TEST(PacketTimes, AudioGoesWithTheKeyFrameItFollowsWhereverItIsStored) {
    struct Case {
        const char* name;
        std::vector<MediaPacket> packets;
        std::vector<int64_t> bytes;  // per frame
        std::vector<int64_t> othersBefore;  // packets beside the video before each frame
    };
    // Four frames, key frames 0 and 2 (at 80 ms).
    const auto video = [](int64_t f) { return frame(f, f, f, f % 2 == 0); };
    const Case cases[] = {
        {"interleaved by time",
         {video(0), audio(0, 1), video(1), audio(40, 2), video(2), audio(80, 4), video(3),
          audio(120, 8)},
         {1003, 1000, 1012, 1000},
         {0, 2, 2, 4, 4}},
        {"stored apart, after all the video",
         {video(0), video(1), video(2), video(3), audio(0, 1), audio(40, 2), audio(80, 4),
          audio(120, 8)},
         {1003, 1000, 1012, 1000},
         {0, 2, 2, 4, 4}},
        {"stored ahead of its time",
         {audio(0, 1), audio(40, 2), audio(80, 4), audio(120, 8), video(0), video(1), video(2),
          video(3)},
         {1003, 1000, 1012, 1000},
         {0, 2, 2, 4, 4}},
        // At the cut's very time it starts the later part; a millisecond before, the earlier.
        {"at and just before the cut",
         {video(0), video(1), audio(79, 1), audio(80, 2), video(2), video(3)},
         {1001, 1000, 1002, 1000},
         {0, 1, 1, 2, 2}},
        {"before the first frame", {audio(-500, 5), video(0), video(1), video(2), video(3)},
         {1005, 1000, 1000, 1000},
         {0, 1, 1, 1, 1}},
        {"after the last frame", {video(0), video(1), video(2), video(3), audio(9000, 7)},
         {1000, 1000, 1007, 1000},
         {0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaIndex index = movie("matroska");
        index.packets = c.packets;
        const MeasuredFrames measured = measureByTime(index, 4);
        EXPECT_EQ(perFrame(measured), c.bytes);
        EXPECT_EQ(measured.videoPacketsBefore, (std::vector<int64_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(measured.audioPacketsBefore, c.othersBefore);
    }
}

// A part begins where its key frame is shown; an AVI's, where it is decoded, as the writer
// starts an AVI part at its key frame's decoding time.
TEST(PacketTimes, TheCutTimeIsTheKeyFramesPresentationTimeExceptInAvi) {
    // B-frames: key frame 2 is decoded at 2 (80 ms) and shown at 3 (120 ms).
    const std::vector<MediaPacket> packets = {frame(0, 1, 0, true), frame(1, 2, 1, false),
                                              frame(2, 3, 2, true), frame(3, 4, 3, false),
                                              audio(100, 9)};
    MediaIndex shown = movie("matroska");
    shown.packets = packets;
    EXPECT_EQ(perFrame(measureByTime(shown, 4)), (std::vector<int64_t>{1009, 1000, 1000, 1000}));
    // In an AVI the 9-byte packet also takes its pad byte.
    MediaIndex decoded = movie("avi");
    decoded.packets = packets;
    EXPECT_EQ(perFrame(measureByTime(decoded, 4)),
              (std::vector<int64_t>{1000, 1000, 1010, 1000}));
}

TEST(PacketTimes, PacketsWithoutATimeStayWithTheFrameBeforeThemInTheFile) {
    MediaIndex index = movie("matroska");
    MediaPacket untimed = audio(0, 3);
    untimed.pts = untimed.dts = kNoTimestamp;
    index.packets = {frame(0, 0, 0, true), frame(1, 1, 1, false), frame(2, 2, 2, true), untimed,
                     frame(3, 3, 3, false)};
    EXPECT_EQ(perFrame(measureByTime(index, 4)), (std::vector<int64_t>{1000, 1000, 1003, 1000}));
    // Subtitles count like audio; streams the parts do not carry count for nothing.
    index.streams.push_back({StreamKind::subtitle, "subrip", 1, 1000});
    index.streams.push_back({StreamKind::other, "bin_data", 1, 1000});
    MediaPacket subtitle = audio(100, 20), data = audio(100, 40);
    subtitle.stream = 2;
    data.stream = 3;
    index.packets.push_back(subtitle);
    index.packets.push_back(data);
    EXPECT_EQ(perFrame(measureByTime(index, 4)), (std::vector<int64_t>{1000, 1000, 1023, 1000}));
}

}  // namespace
}  // namespace splicor::media
