// readMediaIndex on files ffmpeg writes, checked packet by packet against ffprobe, and on broken
// files of each container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "media/MediaClips.h"
#include "media/MediaIndex.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::ClipSpec;

// Gives test names such as "xvid25_avi" and "h264_mkv". The extension is needed because two clips
// share the name "h264".
std::string clipName(const ::testing::TestParamInfo<ClipSpec>& info) {
    return std::string(info.param.name) + "_" + info.param.extension;
}

class MediaIndexTest : public ::testing::TestWithParam<ClipSpec> {};

TEST_P(MediaIndexTest, PacketsAgreeWithFfprobe) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const ClipSpec clip = GetParam();
    const std::string path = testing::sharedClip(clip);
    ASSERT_FALSE(path.empty());
    const MediaIndex index = readMediaIndex(path, nullptr, {});
    std::vector<testing::ProbePacket> probed = testing::probePackets(path);
    ASSERT_FALSE(probed.empty());

    const std::string extension = clip.extension;
    // Matroska is reported as "matroska"; the other containers keep their extension as the name.
    EXPECT_EQ(index.container, extension == "mkv" ? "matroska" : extension);
    // AVI and MP4 are indexed from the container's own index; Matroska is not.
    EXPECT_EQ(index.fromContainerIndex, extension != "mkv");
    // Stream 0 is video and stream 1 is audio, because writeClip gives the picture input first and
    // the tone second.
    ASSERT_EQ(index.videoStream, 0);
    EXPECT_EQ(index.streams[0].kind, StreamKind::video);
    EXPECT_EQ(index.streams[1].kind, StreamKind::audio);
    EXPECT_EQ(index.streams[0].codecName, extension == "avi" ? "mpeg4" : "h264");
    EXPECT_NEAR(static_cast<double>(index.frameRate),
                std::string(clip.rate) == "25" ? 25.0 : 24000.0 / 1001, 1e-9);

    // Same packets: stream, place, size and key flag (file order differs only where ffprobe
    // reads interleaved by time).
    auto key = [](int stream, int64_t position, int64_t size, bool keyFrame) {
        // Position comes first in the tuple, so sorting orders packets by place in the file. Only
        // ffprobe's list is sorted below, so readMediaIndex's own packets must already be in
        // position order.
        return std::make_tuple(position, stream, size, keyFrame);
    };
    std::vector<std::tuple<int64_t, int, int64_t, bool>> ours, theirs;
    for (const MediaPacket& p : index.packets)
        ours.push_back(key(p.stream, p.position, p.size, p.key));
    for (const auto& p : probed) theirs.push_back(key(p.stream, p.position, p.size, p.key));
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);

    // Frames: AVI's timestamps count every chunk, empty drop chunks too, so there the frame
    // number is ffprobe's dts; elsewhere the video packets are numbered in turn.
    std::vector<int64_t> frames, expected;
    for (const MediaPacket& p : index.packets)
        if (p.stream == index.videoStream) frames.push_back(p.frame);
    int64_t ordinal = 0;
    for (const auto& p : probed)
        if (p.video) expected.push_back(extension == "avi" ? p.dts : ordinal++);
    // Only the expected list is sorted, so the index's video frame numbers must already rise in
    // packet order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);
    // The count is one more than the last frame number; for example, frames 0 to 299 give 300.
    EXPECT_EQ(index.videoFrameCount, frames.back() + 1);
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaIndexTest, ::testing::ValuesIn(testing::standardClips()),
                         clipName);

// Damage done to a good file; the reader must refuse it with a reason, never crash or hang.
struct Damage {
    const char* name;
    // Receives the good file's path and the path to damage. "missing" writes nothing, so the bad
    // file never exists.
    void (*apply)(const std::string& good, const std::string& bad);
};

void writeBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps every byte unchanged, and opening truncates anything already at the path.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const Damage kDamages[] = {
    {"empty", [](const std::string&, const std::string& bad) { writeBytes(bad, ""); }},
    {"half",
     [](const std::string& good, const std::string& bad) {
         const std::string bytes = testing::fileBytes(good);
         writeBytes(bad, bytes.substr(0, bytes.size() / 2));
     }},
    {"first5000",
     [](const std::string& good, const std::string& bad) {
         writeBytes(bad, testing::fileBytes(good).substr(0, 5000));
     }},
    {"headerGarbled",
     [](const std::string& good, const std::string& bad) {
         std::string bytes = testing::fileBytes(good);
         // Overwrites the first 256 bytes with a fixed pattern, wiping out the container's
         // signature and opening headers. The file must be at least 256 bytes long.
         for (size_t i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
         writeBytes(bad, bytes);
     }},
    {"missing", [](const std::string&, const std::string&) {}},
};

class BrokenMediaTest : public ::testing::TestWithParam<std::tuple<ClipSpec, Damage>> {};

TEST_P(BrokenMediaTest, RefusedWithAReason) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const auto& [clip, damage] = GetParam();
    const std::string good = testing::sharedClip(clip);
    ASSERT_FALSE(good.empty());
    testing::TempDir dir;
    const std::string bad = dir.path(std::string("bad.") + clip.extension);
    damage.apply(good, bad);
    // Only MediaError counts as a refusal. Any other exception escapes and fails the test, and
    // returning normally fails it too.
    try {
        readMediaIndex(bad, nullptr, {});
        FAIL() << "read without complaint";
    } catch (const MediaError& error) {
        // The message must be longer than ten characters, so that it gives a reason and not just a
        // bare word.
        EXPECT_GT(std::string(error.what()).size(), 10u) << error.what();
    }
}

// One clip per container: AVI, Matroska and MP4. This gives names such as "avi_half" and
// "mp4_missing".
INSTANTIATE_TEST_SUITE_P(Clips, BrokenMediaTest,
                         ::testing::Combine(::testing::Values(testing::standardClips()[0],
                                                              testing::standardClips()[2],
                                                              testing::standardClips()[3]),
                                            ::testing::ValuesIn(kDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).extension) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(MediaIndex, DirectoryIsNoMovie) {
    testing::TempDir dir;
    // dir.path("") names the temporary folder itself, which exists but is no movie.
    EXPECT_THROW(readMediaIndex(dir.path(""), nullptr, {}), MediaError);
}

TEST(MediaIndex, StopsWhenAsked) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    for (const ClipSpec& clip : testing::standardClips()) {
        const std::string path = testing::sharedClip(clip);
        std::stop_source stop;
        // The request arrives while the packets are being read.
        int calls = 0;
        // Asks to stop on the second progress report, while packets are still being read.
        auto progress = [&](int) {
            if (++calls == 2) stop.request_stop();
        };
        try {
            readMediaIndex(path, progress, stop.get_token());
            // A container that finishes its read without checking the token passes only if it is
            // not Matroska.
            EXPECT_TRUE(std::string(clip.extension) != "mkv")
                << "Matroska is read packet by packet";
        } catch (const MediaError& error) {
            EXPECT_STREQ(error.what(), "stopped");
        }
        // Makes sure the stop is requested, in case the progress callback never asked. A second
        // request has no effect.
        stop.request_stop();
        // With the stop already requested before the call, every container must throw.
        EXPECT_THROW(readMediaIndex(path, nullptr, stop.get_token()), MediaError) << path;
    }
}

}  // namespace
}  // namespace splicor::media

namespace splicor::media {
namespace {

// A movie without pictures opens (its audio is indexed) but has no frames and nothing to cut.
TEST(MediaIndex, AudioOnlyAviHasNoFrames) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    testing::TempDir dir;
    const std::string path = dir.path("sound.avi");
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440 -t 2 "
                           "-c:a libmp3lame '" +
                           path + "'")
                              .c_str()),
              0);
    const MediaIndex index = readMediaIndex(path, nullptr, {});
    // Without a video stream, videoStream is -1 and the frame count is 0.
    EXPECT_EQ(index.videoStream, -1);
    EXPECT_EQ(index.videoFrameCount, 0);
    // The audio packets are still indexed, one for each packet ffprobe reports.
    EXPECT_EQ(index.packets.size(), testing::probePackets(path).size());
}

}  // namespace
}  // namespace splicor::media
