// Our Matroska reader against libavformat's reading of the same files, packet by packet, on
// files that ffmpeg, mkvmerge and GStreamer write in the run; and the files it leaves to
// libavformat, with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/matroska/MatroskaFiles.h"
#include "media/matroska/MatroskaReader.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::matroska::MatroskaCase;

// Each case's file, made in a folder of the test's own; skipped where its writer is missing.
class MatroskaReaderTest : public ::testing::TestWithParam<MatroskaCase> {
protected:
    void SetUp() override {
        const MatroskaCase& item = GetParam();
        if (!testing::matroska::haveTool(item.tool, m_dir.path("")))
            GTEST_SKIP() << item.tool << " is needed";
        std::string err;
        m_path = testing::matroska::makeCase(item, m_dir.path(""), err);
        ASSERT_FALSE(m_path.empty()) << err;
    }

    testing::TempDir m_dir;
    std::string m_path;
};

std::string caseName(const ::testing::TestParamInfo<MatroskaCase>& info) { return info.param.name; }

TEST_P(MatroskaReaderTest, PacketsEqualLibavformats) {
    const MatroskaCase& item = GetParam();

    const SourceFile file(m_path);
    std::string declined;
    const std::optional<matroska::Source> ours = matroska::readSource(file, declined);
    if (item.declined) {
        // Left to libavformat, which still reads it.
        EXPECT_FALSE(ours);
        EXPECT_NE(declined.find(item.declined), std::string::npos) << declined;
        EXPECT_FALSE(readMediaIndex(m_path, nullptr, {}).packets.empty());
        return;
    }
    ASSERT_TRUE(ours) << declined;
    const MediaIndex& index = ours->index;
    MediaIndex theirs = readMediaIndexWithLibav(file, nullptr, {});
    // libavformat's parsers hand some audio (AC-3, DTS) over a packet late: its list in the
    // file's order, which ours follows.
    std::stable_sort(
        theirs.packets.begin(), theirs.packets.end(),
        [](const MediaPacket& a, const MediaPacket& b) { return a.position < b.position; });

    EXPECT_EQ(index.container, theirs.container);
    EXPECT_EQ(index.videoStream, theirs.videoStream);
    EXPECT_EQ(index.videoFrameCount, theirs.videoFrameCount);
    EXPECT_NEAR(static_cast<double>(index.frameRate), static_cast<double>(theirs.frameRate), 1e-9);
    EXPECT_NEAR(static_cast<double>(index.durationSeconds),
                static_cast<double>(theirs.durationSeconds), 1e-6);
    ASSERT_EQ(index.streams.size(), theirs.streams.size());
    for (size_t s = 0; s < index.streams.size(); ++s) {
        EXPECT_EQ(index.streams[s].kind, theirs.streams[s].kind) << "stream " << s;
        if (index.streams[s].kind != StreamKind::other) {
            EXPECT_EQ(index.streams[s].codecName, theirs.streams[s].codecName) << "stream " << s;
        }
        EXPECT_EQ(index.streams[s].timeBaseNum, theirs.streams[s].timeBaseNum);
        EXPECT_EQ(index.streams[s].timeBaseDen, theirs.streams[s].timeBaseDen);
    }
    // libavformat guesses a reordering stream's dts from its pts; where it does not reorder,
    // its dts is the pts, as ours is.
    std::map<int32_t, bool> reorders;
    for (const MediaPacket& p : theirs.packets) reorders[p.stream] |= p.dts != p.pts;

    ASSERT_EQ(index.packets.size(), theirs.packets.size());
    for (size_t i = 0; i < index.packets.size(); ++i) {
        const MediaPacket& a = index.packets[i];
        const MediaPacket& b = theirs.packets[i];
        SCOPED_TRACE("packet " + std::to_string(i) + " of stream " + std::to_string(b.stream));
        ASSERT_EQ(a.stream, b.stream);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.key, b.key);
        // Laced audio without a duration: libavformat times the frames after a block's first
        // by the codec's parser, which this reader leaves untimed.
        if (a.pts != kNoTimestamp || a.stream == index.videoStream) {
            EXPECT_EQ(a.pts, b.pts);
            if (!reorders[b.stream]) {
                EXPECT_EQ(a.dts, b.dts);
            }
        }
        // Audio durations libavformat takes from the codec's parser where it has one.
        if (a.stream == index.videoStream) {
            EXPECT_EQ(a.duration, b.duration);
        }
        EXPECT_EQ(a.frame, b.frame);
        if (::testing::Test::HasFailure()) break;
    }
    // readMediaIndex takes our reading.
    const MediaIndex read = readMediaIndex(m_path, nullptr, {});
    EXPECT_EQ(read.packets.size(), index.packets.size());
}

// Where the headers say the movie's duration and its video's frame duration, the frames they
// promise are told once, before the first packet (for the lists kept a frame to be laid out
// once). A promise, not the count: GStreamer's Duration ends some frames before its video.
TEST_P(MatroskaReaderTest, TellsTheFramesItsHeadersPromiseBeforeItsPackets) {
    const MatroskaCase& item = GetParam();
    if (item.declined) GTEST_SKIP() << "left to libavformat";

    const SourceFile file(m_path);
    std::string declined;
    std::optional<uint64_t> promised;
    size_t packetsBefore = 0;
    size_t packets = 0;
    const std::optional<matroska::Source> source = matroska::readSource(
        file, declined, {}, nullptr, [&](const MediaPacket&, StreamKind) { ++packets; },
        [&](uint64_t frames) {
            EXPECT_FALSE(promised) << "told once";
            promised = frames;
            packetsBefore = packets;
        });
    ASSERT_TRUE(source) << declined;
    const matroska::Track& video = source->trackList[static_cast<size_t>(source->videoTrack)];
    if (source->duration <= 0 || video.defaultDuration == 0) {
        EXPECT_FALSE(promised);
        return;
    }
    ASSERT_TRUE(promised);
    EXPECT_EQ(packetsBefore, 0u);
    const double seconds = source->duration * static_cast<double>(source->timestampScale) / 1e9;
    EXPECT_NEAR(static_cast<double>(*promised), seconds * 1e9 / video.defaultDuration, 1.0);
    EXPECT_NEAR(static_cast<double>(*promised), static_cast<double>(source->index.videoFrameCount),
                source->index.videoFrameCount / 8.0)
        << "within the room the analysis keeps beside it";
}

INSTANTIATE_TEST_SUITE_P(Writers, MatroskaReaderTest,
                         ::testing::ValuesIn(testing::matroska::matroskaCases()), caseName);

// Files the reader leaves to libavformat, each with its reason.
TEST(MatroskaReaderDeclines, SaysWhy) {
    testing::TempDir dir;
    if (!testing::matroska::haveTool("mkvmerge", dir.path("")))
        GTEST_SKIP() << "mkvmerge is needed";
    const MatroskaCase& item = testing::matroska::matroskaCases()[0];
    std::string err;
    const std::string path = testing::matroska::makeCase(item, dir.path(""), err);
    ASSERT_FALSE(path.empty()) << err;
    const std::string bytes = testing::fileBytes(path);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not EBML", "RIFF....AVI LIST", ""},
        {"cut in a cluster", bytes.substr(0, bytes.size() / 2), "truncated"},
        {"only the header", bytes.substr(0, 40), "truncated"},
    };
    for (const Case& c : cases) {
        const std::string cut = dir.path("") + "/cut.mkv";
        std::ofstream(cut, std::ios::binary) << c.bytes;
        const SourceFile file(cut);
        std::string declined = "unset";
        EXPECT_FALSE(matroska::readSource(file, declined)) << c.name;
        EXPECT_NE(declined.find(c.reason), std::string::npos) << c.name << ": " << declined;
    }
    // Compressed tracks (header stripping) hold packets libavformat rebuilds: not ours.
    const std::string zlib = dir.path("") + "/zlib.mkv";
    ASSERT_EQ(
        testing::runCommand("mkvmerge -q -o '" + zlib + "' --compression 1:zlib '" + path + "'",
                            dir.path("") + "/z.err")
            .exitCode,
        0);
    const SourceFile file(zlib);
    std::string declined;
    EXPECT_FALSE(matroska::readSource(file, declined));
    EXPECT_NE(declined.find("content encodings"), std::string::npos) << declined;
}

}  // namespace
}  // namespace splicor::media
