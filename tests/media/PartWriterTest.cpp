// writeParts on files ffmpeg writes: ffprobe checks that the parts hold the source's packets,
// start on key frames and decode cleanly, that the overhead model predicts their sizes, and that
// failures leave nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "media/avi/AviCopy.h"
#include "media/ContainerOverheads.h"
#include "media/MediaClips.h"
#include "media/PartWriter.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::ClipSpec;
using testing::keyCuts;
using testing::PacketTotals;
using testing::packetTotals;
using testing::ProbePacket;

using testing::filesIn;

// An EBML number at `at`: its length from the first byte's leading zeros; the marker bit kept for
// an ID, dropped for a size.
uint64_t ebmlNumber(const std::string& bytes, size_t& at, bool keepMarker) {
    // Reads one EBML variable-length number: the count of leading zero bits in the first byte
    // gives its length in bytes, and the rest follow big-endian. For example, a first byte of 0x81
    // has no leading zero, so the length is 1; read as a size its value is 0x81 & 0x7F = 1, and
    // read as an ID it stays 0x81. `at` is moved past the number.
    const auto first = static_cast<unsigned char>(bytes.at(at));
    size_t length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    // For a size, the mask 0xFF >> length clears the marker bit and the zeros before it, leaving
    // only value bits.
    uint64_t value = keepMarker ? first : first & (0xFF >> length);
    for (size_t i = 1; i < length; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    at += length;
    return value;
}

// The bytes a copy adds so that its stretches lie where the source's do within a block, which
// the muxers' model leaves out: an MP4's top-level free boxes, the Void elements among a Matroska
// segment's children.
int64_t sharingPadding(const std::string& path, const std::string& container) {
    const std::string bytes = testing::fileBytes(path);
    int64_t padding = 0;
    if (container == "mp4" || container == "mov") {
        // Walks top-level boxes only; each box head starts with a 4-byte big-endian size, followed
        // by a 4-byte type.
        for (size_t at = 0; at + 8 <= bytes.size();) {
            uint64_t size = 0;
            for (size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
            // A 32-bit size of 1 means the real size follows as 64 bits in bytes 8 to 15. The
            // first pass of the loop restarts the value from zero so that the 1 is dropped.
            if (size == 1)
                for (size_t i = 8; i < 16; ++i)
                    size = (i == 8 ? 0 : size << 8) | static_cast<unsigned char>(bytes[at + i]);
            // A size below the 8-byte head, including 0, ends the walk. Otherwise `at` would never
            // advance.
            if (size < 8) break;
            if (bytes.compare(at + 4, 4, "free") == 0) padding += static_cast<int64_t>(size);
            at += size;
        }
    } else if (container == "matroska") {
        size_t at = 0;
        // The EBML header's ID and size are read, then its contents are skipped whole.
        ebmlNumber(bytes, at, true);
        at += ebmlNumber(bytes, at, false);  // past the EBML header
        // The segment's ID and size are read but its contents are not skipped, so the loop walks
        // the segment's children.
        ebmlNumber(bytes, at, true);
        ebmlNumber(bytes, at, false);  // into the segment
        while (at < bytes.size()) {
            const size_t start = at;
            const uint64_t id = ebmlNumber(bytes, at, true);
            at += ebmlNumber(bytes, at, false);
            // A matched element counts in full, with its ID and size bytes, since `at` has already
            // moved past its data.
            if (id == 0xEC) padding += static_cast<int64_t>(at - start);
        }
    }
    return padding;
}

// The part-size model: the packets' bytes and what the container adds to them.
int64_t predictedBytes(const ContainerOverhead& o, const PacketTotals& t) {
    // The model is linear: bytes per packet for each stream kind, bytes per key frame, and a fixed
    // part, all on top of the packets' own bytes.
    return t.videoBytes + t.audioBytes + o.fixedBytes + o.bytesPerVideoPacket * t.videoPackets +
           o.bytesPerAudioPacket * t.audioPackets + o.bytesPerKeyFrame * t.keyFrames;
}

const ClipSpec kPackedCandidate = {
    "mpeg4bf",
    "mkv",
    "25",
    "-c:v mpeg4 -bf 2 -g 25 -flags +cgop -sc_threshold 1000000000 -q:v 3",
    "-c:a aac -b:a 128k",
    12};

std::vector<ClipSpec> writerClips() {
    std::vector<ClipSpec> clips = testing::standardClips();
    // The pinned GOP and B-frame settings keep the key frames regular, so that keyCuts can find
    // the cuts it needs.
    clips.push_back(kPackedCandidate);  // MPEG-4 into Matroska goes through mpeg4_unpack_bframes
    return clips;
}

class PartWriterTest : public ::testing::TestWithParam<std::tuple<ClipSpec, size_t>> {};

TEST_P(PartWriterTest, PartsHoldTheSourceAndMatchTheModel) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    // Each case pairs one clip with a part count of 2 or 4.
    const auto& [clip, partCount] = GetParam();
    const std::string source = testing::sharedClip(clip);
    ASSERT_FALSE(source.empty());
    const MediaIndex index = readMediaIndex(source, nullptr, {});
    const std::vector<uint32_t> cuts = keyCuts(index, partCount);
    // keyCuts must find one key frame for each cut, or the clip cannot be split this many ways.
    ASSERT_EQ(cuts.size() + 1, partCount);

    testing::TempDir dir;
    // The write is not forced, has no progress callback and has an empty stop token.
    const std::vector<WrittenPart> parts =
        writeParts(source, cuts, dir.path(""), "movie", false, nullptr, {});
    ASSERT_EQ(parts.size(), partCount);
    const std::string extension = clip.extension;
    std::vector<std::string> expectedNames;
    // With 2 or 4 parts the numbers are one digit wide, so they carry no padding.
    for (size_t i = 1; i <= partCount; ++i)
        expectedNames.push_back("movie.part" + std::to_string(i) + "." + extension);
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(filesIn(dir.path("")), expectedNames);  // no temporary file left

    // The source's packet counts and bytes are compared with the parts' sums at the end. Together
    // they show that no packet was lost or repeated.
    const PacketTotals whole = packetTotals(testing::probePackets(source));
    PacketTotals sum;
    int64_t frames = 0;
    const ContainerOverhead overhead = overheadFor(index.container);
    for (size_t i = 0; i < parts.size(); ++i) {
        const WrittenPart& part = parts[i];
        SCOPED_TRACE(part.path);
        const std::vector<ProbePacket> packets = testing::probePackets(part.path);
        const auto firstVideo = std::find_if(packets.begin(), packets.end(),
                                             [](const ProbePacket& p) { return p.video; });
        ASSERT_NE(firstVideo, packets.end());
        EXPECT_TRUE(firstVideo->key);
        EXPECT_EQ(testing::decodeErrors(part.path), "");
        // Each part must begin exactly at its cut, and the first part at frame 0.
        EXPECT_EQ(part.firstFrame, i == 0 ? 0 : cuts[i - 1]);
        EXPECT_EQ(part.bytes, static_cast<int64_t>(std::filesystem::file_size(part.path)));
        frames += part.frames;

        const PacketTotals t = packetTotals(packets);
        sum.videoPackets += t.videoPackets;
        sum.videoBytes += t.videoBytes;
        sum.audioPackets += t.audioPackets;
        sum.audioBytes += t.audioBytes;
        // The predicted size adds back the copy's alignment padding, which the overhead model does
        // not count.
        const int64_t predicted =
            predictedBytes(overhead, t) + sharingPadding(part.path, index.container);
        // The looser promise is 0.1% of the part or 16 KiB, whichever is larger. For a
        // 50,000,000-byte part that is 50,000 bytes; for a 5,000,000-byte part it is 16,384.
        const int64_t bound = std::max<int64_t>(part.bytes / 1000, 16 * 1024);
        EXPECT_LE(std::abs(part.bytes - predicted), bound) << "predicted " << predicted;
        // The model is measured closer than the promise: it must stay so. An AVI part's
        // alignment JUNK is counted at its most, so the part may come out up to that below.
        const int64_t slack = index.container == "avi" ? kAviPadMost : 0;
        EXPECT_LE(part.bytes - predicted, 1024) << "predicted " << predicted;
        EXPECT_LE(predicted - part.bytes, 1024 + slack) << "predicted " << predicted;
        // Prints each part's error against the model, to help when tuning the overheads.
        std::cout << part.path.substr(part.path.rfind('/') + 1) << ": " << part.bytes
                  << " bytes, predicted " << predicted << " (" << part.bytes - predicted << ")\n";
    }
    // The parts' frame counts must add up to the whole movie.
    EXPECT_EQ(frames, index.videoFrameCount);
    EXPECT_EQ(sum.videoPackets, whole.videoPackets);
    EXPECT_EQ(sum.videoBytes, whole.videoBytes);
    EXPECT_EQ(sum.audioPackets, whole.audioPackets);
    EXPECT_EQ(sum.audioBytes, whole.audioBytes);
}

// Runs every writer clip split both 2 and 4 ways, and names each case, for example
// "mpeg4bf_mkv_4parts".
INSTANTIATE_TEST_SUITE_P(Clips, PartWriterTest,
                         ::testing::Combine(::testing::ValuesIn(writerClips()),
                                            ::testing::Values(size_t{2}, size_t{4})),
                         [](const auto& info) {
                             const ClipSpec& clip = std::get<0>(info.param);
                             return std::string(clip.name) + "_" + clip.extension + "_" +
                                    std::to_string(std::get<1>(info.param)) + "parts";
                         });

// Each failure test starts from the first standard clip and cuts for three parts. TearDown then
// checks that the source's bytes were not touched.
class PartWriterFailure : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        m_source = testing::sharedClip(testing::standardClips()[0]);
        ASSERT_FALSE(m_source.empty());
        m_sourceBytes = testing::fileBytes(m_source);
        m_cuts = keyCuts(readMediaIndex(m_source, nullptr, {}), 3);
    }
    void TearDown() override {
        // A skipped SetUp leaves m_source empty, and then there is nothing to compare.
        if (!m_source.empty()) {
            EXPECT_TRUE(testing::fileBytes(m_source) == m_sourceBytes) << "source changed";
        }
    }
    std::string m_source;
    std::string m_sourceBytes;
    std::vector<uint32_t> m_cuts;
    testing::TempDir m_dir;
};

TEST_F(PartWriterFailure, ExistingPartIsKeptWithoutForce) {
    // The name is that of the second of the three parts, so this file is in the way of the write.
    const std::string existing = m_dir.write("movie.part2.avi", "keep me");
    EXPECT_THROW(writeParts(m_source, m_cuts, m_dir.path(""), "movie", false, nullptr, {}),
                 MediaError);
    // The refused write leaves no new file, not even a first part, and the existing file keeps its
    // contents.
    EXPECT_EQ(filesIn(m_dir.path("")), std::vector<std::string>{"movie.part2.avi"});
    EXPECT_EQ(testing::fileBytes(existing), "keep me");
    const auto parts = writeParts(m_source, m_cuts, m_dir.path(""), "movie", true, nullptr, {});
    EXPECT_EQ(parts.size(), 3u);
    // The forced write replaced the file with a real part that decodes without errors.
    EXPECT_EQ(testing::decodeErrors(existing), "");
}

TEST_F(PartWriterFailure, CutOffAKeyFrameIsRefused) {
    std::vector<uint32_t> cuts = m_cuts;
    // Moving the last cut one frame past its key frame makes a part start on a frame that is not a
    // key frame.
    cuts.back() += 1;
    EXPECT_THROW(writeParts(m_source, cuts, m_dir.path(""), "movie", false, nullptr, {}),
                 MediaError);
    // A cut beyond the movie's frames and a missing output directory are refused in the same way,
    // and neither leaves any file.
    EXPECT_THROW(writeParts(m_source, {1000000}, m_dir.path(""), "movie", false, nullptr, {}),
                 MediaError);
    EXPECT_THROW(
        writeParts(m_source, m_cuts, m_dir.path("no-such-dir"), "movie", false, nullptr, {}),
        MediaError);
    EXPECT_TRUE(filesIn(m_dir.path("")).empty());
}

TEST_F(PartWriterFailure, StopLeavesNothing) {
    std::stop_source stop;
    // Stop is requested once progress reaches 40%, so the write stops partway through.
    auto progress = [&](int percent) {
        if (percent >= 40) stop.request_stop();
    };
    try {
        writeParts(m_source, m_cuts, m_dir.path(""), "movie", false, progress, stop.get_token());
        FAIL() << "not stopped";
    } catch (const MediaError& error) {
        EXPECT_STREQ(error.what(), "stopped");
    }
    EXPECT_TRUE(filesIn(m_dir.path("")).empty());
}

// A file-size limit fails the writes as a full disk does (EFBIG for ENOSPC).
TEST_F(PartWriterFailure, FullDiskLeavesNothing) {
    // The test forks so that the file-size limit and the ignored signal affect only the child, not
    // the test runner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 60,000 bytes per file, so the part writes hit it early.
        const rlimit limit{60000, 60000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeParts(m_source, m_cuts, m_dir.path(""), "movie", false, nullptr, {});
        } catch (const MediaError& error) {
            // Exit status 0 means the write failed with MediaError, and 1 means it succeeded.
            // _exit skips the child's destructors, so its copy of the fixture is neither destroyed
            // nor torn down.
            std::cerr << "reason: " << error.what() << "\n";
            ::_exit(0);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or a signal in the child shows up here as an exit that was not normal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail";
    EXPECT_TRUE(filesIn(m_dir.path("")).empty());
}

// Part numbers as wide as the count's, so that listings sort them in order.
TEST(PartPaths, NumbersArePaddedToTheWidthOfTheCount) {
    // The width is the number of digits in the count: 12 parts give two digits and 100 parts give
    // three.
    const struct {
        size_t count;
        std::vector<std::string> firstAndLast;
    } cases[] = {
        {1, {"d/m.part1.mkv", "d/m.part1.mkv"}},
        {9, {"d/m.part1.mkv", "d/m.part9.mkv"}},
        {12, {"d/m.part01.mkv", "d/m.part12.mkv"}},
        {100, {"d/m.part001.mkv", "d/m.part100.mkv"}},
    };
    for (const auto& c : cases) {
        // The extension comes from the source path, and the paths are built under the output
        // directory from the base name.
        const std::vector<std::string> paths = partPaths("matroska", "s/m.mkv", "d", "m", c.count);
        ASSERT_EQ(paths.size(), c.count);
        EXPECT_EQ((std::vector<std::string>{paths.front(), paths.back()}), c.firstAndLast);
        // Sorting as strings must give the numeric order, which is what the padding is for.
        EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    }
}

// libavformat's parts are known only once written: one above the size it may hold fails the write,
// and no part is named.
TEST(PartWriterLimit, AMuxedPartAboveItsLimitIsNeverNamed) {
    // Uses a clip with PCM audio in Matroska, so the part goes to libavformat's muxer.
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    // PCM in Matroska is left to libavformat's muxer.
    const std::string source = testing::sharedClip(
        {"h264pcm", "mkv", "25", "-c:v libx264 -preset veryfast -g 25", "-c:a pcm_s16le", 12});
    ASSERT_FALSE(source.empty());
    const std::vector<uint32_t> cuts = keyCuts(readMediaIndex(source, nullptr, {}), 2);
    testing::TempDir dir;
    std::string declined;
    const std::vector<WrittenPart> parts =
        writeParts(source, cuts, dir.path(""), "movie", false, nullptr, {}, &declined);
    ASSERT_EQ(parts.size(), 2u);
    // If another writer took the part, the reason written into `declined` is shown.
    ASSERT_EQ(parts[0].writer, "libavformat") << declined;

    // Each limit exactly at the size written is kept; a byte less is refused.
    testing::TempDir exact, under;
    // The sizes just written serve as the per-part limits for the next writes.
    const std::vector<int64_t> sizes = {parts[0].bytes, parts[1].bytes};
    EXPECT_EQ(writeParts(source, cuts, exact.path(""), "movie", false, nullptr, {}, nullptr, sizes)
                  .size(),
              2u);
    try {
        // The second part's limit is one byte under its real size.
        writeParts(source, cuts, under.path(""), "movie", false, nullptr, {}, nullptr,
                   {sizes[0], sizes[1] - 1});
        FAIL() << "a part above its limit was written";
    } catch (const MediaError& error) {
        // The message must name the part, its size and its limit.
        EXPECT_NE(std::string(error.what()).find("part 2 at " + std::to_string(sizes[1]) +
                                                 " bytes, above the " +
                                                 std::to_string(sizes[1] - 1)),
                  std::string::npos)
            << error.what();
    }
    // Even the first part, which was within its limit, is not left behind.
    EXPECT_TRUE(filesIn(under.path("")).empty());
}

}  // namespace
}  // namespace splicor::media
