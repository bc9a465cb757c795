// The MP4 reader against libavformat on movies several writers make in the run: the same
// streams and, one by one, the same packets (place, size, key flag, times, frame numbers), and
// ffprobe's presentation times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/mp4/Mp4Movie.h"
#include "media/mp4/Mp4Sources.h"
#include "support/Commands.h"

namespace splicor::media {
namespace {

using testing::Mp4Source;

class Mp4ReaderTest : public ::testing::TestWithParam<Mp4Source> {};

// ffprobe's presentation times per stream, in the order of the packets' places.
std::map<int, std::vector<int64_t>> probedPts(const std::string& path) {
    const std::string text = testing::commandOutput(
        "ffprobe -v error -show_packets -show_entries packet=stream_index,pts,pos -of csv=p=0 '" +
        path + "'");
    std::map<int, std::vector<std::pair<int64_t, int64_t>>> byPlace;
    for (const std::string& line : testing::linesOf(text)) {
        std::istringstream in(line);
        std::string stream, pts, pos;
        if (!std::getline(in, stream, ',') || !std::getline(in, pts, ',') ||
            !std::getline(in, pos, ','))
            continue;
        byPlace[std::stoi(stream)].emplace_back(std::stoll(pos), std::stoll(pts));
    }
    std::map<int, std::vector<int64_t>> result;
    for (auto& [stream, packets] : byPlace) {
        std::sort(packets.begin(), packets.end());
        for (const auto& packet : packets) result[stream].push_back(packet.second);
    }
    return result;
}

TEST_P(Mp4ReaderTest, PacketsEqualLibavformats) {
    std::string skip;
    const std::string path = testing::mp4Source(GetParam(), skip);
    if (path.empty() && skip.rfind("cannot", 0) == 0) FAIL() << skip;
    if (path.empty()) GTEST_SKIP() << skip;

    const SourceFile source(path);
    std::string declined;
    const std::optional<MediaIndex> ours =
        mp4::readMp4Index(source.fd(), source.info().st_size, declined);
    ASSERT_TRUE(ours) << "declined: " << declined;
    const MediaIndex theirs = readMediaIndexWithLibav(source, nullptr, {});

    EXPECT_EQ(ours->container, theirs.container);
    ASSERT_EQ(ours->streams.size(), theirs.streams.size());
    for (size_t s = 0; s < theirs.streams.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        EXPECT_EQ(ours->streams[s].kind, theirs.streams[s].kind);
        EXPECT_EQ(ours->streams[s].codecName, theirs.streams[s].codecName);
        EXPECT_EQ(ours->streams[s].timeBaseNum, theirs.streams[s].timeBaseNum);
        EXPECT_EQ(ours->streams[s].timeBaseDen, theirs.streams[s].timeBaseDen);
    }
    EXPECT_EQ(ours->videoStream, theirs.videoStream);
    EXPECT_EQ(ours->videoFrameCount, theirs.videoFrameCount);
    EXPECT_NEAR(static_cast<double>(ours->frameRate), static_cast<double>(theirs.frameRate),
                0.0005);
    EXPECT_TRUE(ours->fromContainerIndex);
    ASSERT_EQ(ours->packets.size(), theirs.packets.size());
    for (size_t i = 0; i < theirs.packets.size(); ++i) {
        const MediaPacket& a = ours->packets[i];
        const MediaPacket& b = theirs.packets[i];
        ASSERT_TRUE(a.stream == b.stream && a.position == b.position && a.size == b.size &&
                    a.key == b.key && a.dts == b.dts && a.duration == b.duration &&
                    a.frame == b.frame)
            << "packet " << i << ": ours stream " << a.stream << " at " << a.position << " size "
            << a.size << " key " << a.key << " dts " << a.dts << " duration " << a.duration
            << " frame " << a.frame << "; libav's stream " << b.stream << " at " << b.position
            << " size " << b.size << " key " << b.key << " dts " << b.dts << " duration "
            << b.duration << " frame " << b.frame;
    }

    // libav's index holds no presentation times; ffprobe's packets do.
    std::map<int, std::vector<int64_t>> ourPts;
    for (const MediaPacket& packet : ours->packets) ourPts[packet.stream].push_back(packet.pts);
    EXPECT_EQ(ourPts, probedPts(path));
}

// What the reader leaves to libavformat, with the reason.
TEST(Mp4Reader, DeclinesFragmentedMoviesAndTakesNoOtherFile) {
    std::string skip;
    const std::string path = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (path.empty()) GTEST_SKIP() << skip;
    const std::string fragmented = path + ".fragmented-" + std::to_string(::getpid()) + ".mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -i '" + path +
                           "' -c copy -movflags frag_keyframe+empty_moov '" + fragmented + "'")
                              .c_str()),
              0);
    {
        const SourceFile source(fragmented);
        std::string declined;
        EXPECT_FALSE(mp4::readMp4Index(source.fd(), source.info().st_size, declined));
        EXPECT_NE(declined.find("fragmented"), std::string::npos) << declined;
        // libavformat still reads it.
        EXPECT_GT(readMediaIndex(source, nullptr, {}).packets.size(), 100u);
    }
    ::unlink(fragmented.c_str());
    const SourceFile self("/proc/self/exe");
    std::string declined = "x";
    EXPECT_FALSE(mp4::readMp4Index(self.fd(), self.info().st_size, declined));
    EXPECT_EQ(declined, "");
}

// An stsz of one size for every sample whose count times that size passes 2^63 (a fuzzed file):
// declined for its size, without an overflow on the way.
TEST(Mp4Reader, DeclinesASizeTableOfMoreBytesThanTheFile) {
    std::string skip;
    const std::string path = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (path.empty()) GTEST_SKIP() << skip;
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t at = bytes.find("stsz");
    ASSERT_NE(at, std::string::npos);
    // Version and flags, then the one size and the count.
    bytes.replace(at + 8, 8, std::string("\xff\xff\xff\x0e\xff\xff\xff\xff", 8));
    const std::string huge = path + ".huge-stsz-" + std::to_string(::getpid()) + ".mp4";
    std::ofstream(huge, std::ios::binary) << bytes;
    {
        const SourceFile source(huge);
        std::string declined;
        EXPECT_FALSE(mp4::readMp4Index(source.fd(), source.info().st_size, declined));
        EXPECT_EQ(declined, "an stsz box lists more bytes than the file holds");
    }
    ::unlink(huge.c_str());
}

// Edit lists beyond one edit behind a leading empty one stay with libavformat, with the reason:
// the late audio's list made two edits that both show media.
TEST(Mp4Reader, DeclinesEditListsOfTwoShownEdits) {
    std::string skip;
    const testing::Mp4Source* late = nullptr;
    for (const testing::Mp4Source& source : testing::mp4Sources())
        if (std::string(source.name) == "ffmpeg-h264-late-aac.mp4") late = &source;
    ASSERT_TRUE(late);
    const std::string path = testing::mp4Source(*late, skip);
    if (path.empty()) GTEST_SKIP() << skip;
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // elst, version 0, two entries, the first's media time -1.
    const std::string emptyFirst = std::string("elst\0\0\0\0\0\0\0\2", 12);
    const size_t at = bytes.find(emptyFirst);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.substr(at + 16, 4), std::string(4, '\xff'));
    bytes.replace(at + 16, 4, std::string(4, '\0'));
    const std::string twoEdits = path + ".two-edits-" + std::to_string(::getpid()) + ".mp4";
    std::ofstream(twoEdits, std::ios::binary) << bytes;
    {
        const SourceFile source(twoEdits);
        std::string declined;
        EXPECT_FALSE(mp4::readMp4Index(source.fd(), source.info().st_size, declined));
        EXPECT_EQ(declined, "an edit list of more than one edit");
        EXPECT_GT(readMediaIndex(source, nullptr, {}).packets.size(), 100u);
    }
    ::unlink(twoEdits.c_str());
}

INSTANTIATE_TEST_SUITE_P(Writers, Mp4ReaderTest, ::testing::ValuesIn(testing::mp4Sources()),
                         [](const ::testing::TestParamInfo<Mp4Source>& info) {
                             return testing::testNameOf(info.param);
                         });

}  // namespace
}  // namespace splicor::media
