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

#include "media/MediaAnalysis.h"
#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/mp4/Mp4Copy.h"
#include "media/mp4/Mp4Walk.h"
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

// The analysis of the index's packets, each taken as it comes.
MediaAnalysis analysisOneByOne(const MediaIndex& index) {
    PacketAnalysis analysis;
    for (const MediaPacket& packet : index.packets) {
        const StreamKind kind = index.streams[packet.stream].kind;
        analysis.add(packet, packet.stream == index.videoStream, kind != StreamKind::other,
                     kind == StreamKind::audio);
    }
    return analysis.finish(index);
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

// The analysis the reader makes in one walk, with the other tracks' packets taken in runs and
// each frame's time from its track, is the one its packets give taken one by one in file
// order: positions, key frames, frame times, and the bytes and audio packets before each frame.
TEST_P(Mp4ReaderTest, AnalysisInRunsEqualsTheOneOfItsPacketsOneByOne) {
    std::string skip;
    const std::string path = testing::mp4Source(GetParam(), skip);
    if (path.empty() && skip.rfind("cannot", 0) == 0) FAIL() << skip;
    if (path.empty()) GTEST_SKIP() << skip;

    const std::optional<MediaAnalysis> ours = mp4::analyseMp4(path);
    ASSERT_TRUE(ours);
    const SourceFile source(path);
    std::string declined;
    const std::optional<MediaIndex> index =
        mp4::readMp4Index(source.fd(), source.info().st_size, declined);
    ASSERT_TRUE(index) << declined;
    const MediaAnalysis expected = analysisOneByOne(*index);

    const Analysis& a = ours->analysis;
    const Analysis& b = expected.analysis;
    EXPECT_EQ(a.FrameCount, b.FrameCount);
    EXPECT_EQ(a.FramePositions, b.FramePositions);
    EXPECT_EQ(a.keyFrames, b.keyFrames);
    EXPECT_EQ(a.frameTimes, b.frameTimes);
    EXPECT_EQ(a.FrameRate, b.FrameRate);
    EXPECT_EQ(a.MovieBytes, b.MovieBytes);
    EXPECT_EQ(a.audioInFile, b.audioInFile);
    EXPECT_EQ(ours->sizes.measured.bytesBefore, expected.sizes.measured.bytesBefore);
    EXPECT_EQ(ours->sizes.measured.audioPacketsBefore, expected.sizes.measured.audioPacketsBefore);
    EXPECT_EQ(ours->sizes.measured.videoPacketsBefore, expected.sizes.measured.videoPacketsBefore);
    if (std::string(GetParam().name).find("vfr") != std::string::npos) {
        EXPECT_EQ(a.frameTimes.size(), a.FrameCount + 1u) << "a variable rate is seen";
    }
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

// A writer's movie with its bytes changed, in a file of its own for the test's time.
struct ChangedMovie {
    std::string bytes;
    std::string path;
    ChangedMovie(const std::string& source, const std::string& change) {
        std::ifstream in(source, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        path = source + "." + change + "-" + std::to_string(::getpid()) + ".mp4";
    }
    ~ChangedMovie() { ::unlink(path.c_str()); }
    // Why the reader declines the changed bytes; "" when it reads them.
    std::string declined() const {
        std::ofstream(path, std::ios::binary) << bytes;
        const SourceFile source(path);
        std::string why;
        if (mp4::readMp4Index(source.fd(), source.info().st_size, why)) return "";
        return why;
    }
    // The packets libavformat reads of them, once declined() wrote them.
    size_t libavPackets() const {
        return readMediaIndex(SourceFile(path), nullptr, {}).packets.size();
    }
};

const testing::Mp4Source& sourceNamed(const std::string& name) {
    for (const testing::Mp4Source& source : testing::mp4Sources())
        if (source.name == name) return source;
    throw std::logic_error("no source " + name);
}

// An stsz of one size for every sample whose count times that size passes 2^63 (a fuzzed file):
// declined for its size, without an overflow on the way.
TEST(Mp4Reader, DeclinesASizeTableOfMoreBytesThanTheFile) {
    std::string skip;
    const std::string path = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (path.empty()) GTEST_SKIP() << skip;
    ChangedMovie movie(path, "huge-stsz");
    const size_t at = movie.bytes.find("stsz");
    ASSERT_NE(at, std::string::npos);
    // Version and flags, then the one size and the count.
    movie.bytes.replace(at + 8, 8, std::string("\xff\xff\xff\x0e\xff\xff\xff\xff", 8));
    EXPECT_EQ(movie.declined(), "an stsz box lists more bytes than the file holds");
}

// A track whose chunks lie out of their decode order (the video's first two swapped): the
// packets still come in file order, each sample once, and the analysis made in runs is the one
// those packets give one by one.
TEST(Mp4Reader, SamplesOutOfDecodeOrderAreListedInFileOrder) {
    std::string skip;
    const std::string path = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (path.empty()) GTEST_SKIP() << skip;
    ChangedMovie movie(path, "swapped-chunks");
    const size_t at = movie.bytes.find("stco");  // the video's, the first track
    ASSERT_NE(at, std::string::npos);
    const std::string first = movie.bytes.substr(at + 12, 4);
    movie.bytes.replace(at + 12, 4, movie.bytes.substr(at + 16, 4));
    movie.bytes.replace(at + 16, 4, first);
    ASSERT_EQ(movie.declined(), "");

    const SourceFile source(movie.path);
    std::string declined;
    const std::optional<MediaIndex> index =
        mp4::readMp4Index(source.fd(), source.info().st_size, declined);
    ASSERT_TRUE(index);
    const MediaIndex original = [&] {
        const SourceFile file(path);
        return *mp4::readMp4Index(file.fd(), file.info().st_size, declined);
    }();
    ASSERT_EQ(index->packets.size(), original.packets.size());
    std::map<int32_t, int64_t> packets;
    for (size_t i = 0; i < index->packets.size(); ++i) {
        ++packets[index->packets[i].stream];
        if (i > 0) {
            ASSERT_LE(index->packets[i - 1].position, index->packets[i].position) << "packet " << i;
        }
    }
    for (const MediaPacket& packet : original.packets) --packets[packet.stream];
    for (const auto& [stream, difference] : packets) EXPECT_EQ(difference, 0) << stream;

    const std::optional<MediaAnalysis> ours = mp4::analyseMp4(movie.path);
    ASSERT_TRUE(ours);
    const MediaAnalysis expected = analysisOneByOne(*index);
    EXPECT_EQ(ours->analysis.FramePositions, expected.analysis.FramePositions);
    EXPECT_EQ(ours->analysis.keyFrames, expected.analysis.keyFrames);
    EXPECT_EQ(ours->sizes.measured.bytesBefore, expected.sizes.measured.bytesBefore);
    EXPECT_EQ(ours->sizes.measured.audioPacketsBefore, expected.sizes.measured.audioPacketsBefore);
    // The copy takes no such movie.
    EXPECT_FALSE(ours->sizes.exactBytes);
}

// Edit lists beyond one edit behind a leading empty one stay with libavformat, with the reason:
// the late audio's list made two edits that both show media.
TEST(Mp4Reader, DeclinesEditListsOfTwoShownEdits) {
    std::string skip;
    const std::string path = testing::mp4Source(sourceNamed("ffmpeg-h264-late-aac.mp4"), skip);
    if (path.empty()) GTEST_SKIP() << skip;
    ChangedMovie movie(path, "two-edits");
    // elst, version 0, two entries, the first's media time -1.
    const std::string emptyFirst = std::string("elst\0\0\0\0\0\0\0\2", 12);
    const size_t at = movie.bytes.find(emptyFirst);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(movie.bytes.substr(at + 16, 4), std::string(4, '\xff'));
    movie.bytes.replace(at + 16, 4, std::string(4, '\0'));
    EXPECT_EQ(movie.declined(), "an edit list of more than one edit");
    EXPECT_GT(movie.libavPackets(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Writers, Mp4ReaderTest, ::testing::ValuesIn(testing::mp4Sources()),
                         [](const ::testing::TestParamInfo<Mp4Source>& info) {
                             return testing::testNameOf(info.param);
                         });

}  // namespace
}  // namespace splicor::media
