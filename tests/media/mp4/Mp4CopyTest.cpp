// The MP4 copy on movies several writers make in the run, checked with ffprobe, ffmpeg and
// GStreamer: every part exactly its predicted size, every packet byte for byte the source's,
// parts that start on a key frame, decode, seek and keep the audio where it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "media/MediaIndex.h"
#include "media/PartWriter.h"
#include "media/mp4/Mp4Copy.h"
#include "media/mp4/Mp4Sources.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::Mp4Source;

// One record from ffprobe for one packet. pts and duration are in seconds, with 0 where ffprobe
// prints N/A. crc is the data_hash text, compared as a whole string between source and part.
struct Packet {
    int stream = 0;
    double pts = 0, duration = 0;
    int64_t size = 0;
    bool key = false;
    std::string crc;
};

// ffprobe's packets with each one's CRC; side data (AAC priming) breaks a record's line.
std::vector<Packet> probe(const std::string& path) {
    // With "-of compact", each record comes as one line such as
    // "packet|stream_index=0|pts_time=0.040000|...", with the fields in the order ffprobe writes
    // them.
    std::string text = testing::commandOutput(
        "ffprobe -v error -show_packets -show_data_hash crc32 -show_entries "
        "packet=stream_index,pts_time,duration_time,size,flags,data_hash -of compact '" +
        path + "'");
    // A side-data entry starts a new line with "|". Deleting the newline before each "|" joins it
    // back onto its packet's line. The search resumes at the joined spot, so runs of several
    // continuation lines are all removed.
    for (size_t at = text.find("\n|"); at != std::string::npos; at = text.find("\n|", at))
        text.erase(at, 1);
    std::vector<Packet> packets;
    for (const std::string& line : testing::linesOf(text)) {
        // rfind from 0 is a prefix test. Other records, such as side_data ones, are skipped.
        if (line.rfind("packet|", 0) != 0) continue;
        std::map<std::string, std::string> field;
        std::istringstream in(line);
        // Splitting on "|" yields "packet" and "key=value" items. Items without "=" are dropped,
        // and a repeated key keeps its last value.
        for (std::string item; std::getline(in, item, '|');)
            if (const size_t eq = item.find('='); eq != std::string::npos)
                field[item.substr(0, eq)] = item.substr(eq + 1);
        Packet p;
        p.stream = std::stoi(field["stream_index"]);
        p.pts = field["pts_time"] == "N/A" ? 0 : std::stod(field["pts_time"]);
        p.duration = field["duration_time"] == "N/A" ? 0 : std::stod(field["duration_time"]);
        p.size = std::stoll(field["size"]);
        // ffprobe's flags start with K for a key packet, e.g. "K__" versus "___"; an empty field
        // counts as not key.
        p.key = !field["flags"].empty() && field["flags"][0] == 'K';
        p.crc = field["data_hash"];
        packets.push_back(p);
    }
    return packets;
}

// The map is ordered by stream index, and each vector keeps ffprobe's packet order, so the
// source's and parts' k-th packets can be paired.
std::map<int, std::vector<Packet>> byStream(const std::vector<Packet>& packets) {
    std::map<int, std::vector<Packet>> streams;
    for (const Packet& p : packets) streams[p.stream].push_back(p);
    return streams;
}

// Picks parts-1 cut frames, each at the first key frame at or after an even share of the frames.
// Frame 0 is left out because a cut there would make an empty part. Example: 150 frames with keys
// at 25, 50, 75, 100 and 125. Three parts give targets 50 and 100, hence cuts 50 and 100; two
// parts give 75.
std::vector<uint32_t> evenKeyCuts(const MediaIndex& index, size_t parts) {
    std::vector<uint32_t> keys;
    for (const MediaPacket& p : index.packets)
        if (p.stream == index.videoStream && p.key && p.frame > 0)
            keys.push_back(static_cast<uint32_t>(p.frame));
    std::vector<uint32_t> cuts;
    for (size_t i = 1; i < parts; ++i) {
        const auto target = static_cast<uint32_t>(index.videoFrameCount * static_cast<int64_t>(i) /
                                                  static_cast<int64_t>(parts));
        // lower_bound needs keys in ascending order. A target past the last key, or one landing on
        // the key already taken, adds no cut, so the result can be shorter than parts-1.
        auto near = std::lower_bound(keys.begin(), keys.end(), target);
        if (near != keys.end() && (cuts.empty() || *near > cuts.back())) cuts.push_back(*near);
    }
    return cuts;
}

class Mp4CopyTest : public ::testing::TestWithParam<std::tuple<Mp4Source, size_t>> {};

TEST_P(Mp4CopyTest, PartsAreExactCopiesOfTheirPredictedSize) {
    // Each source kind is run with two and with three parts.
    const auto& [kind, partCount] = GetParam();
    std::string skip;
    const std::string source = testing::mp4Source(kind, skip);
    // A reason starting with "cannot" means the writer was there but failed, which is an error.
    // Any other reason, such as a missing tool, skips the test.
    if (source.empty() && skip.rfind("cannot", 0) == 0) FAIL() << skip;
    if (source.empty()) GTEST_SKIP() << skip;
    const MediaIndex index = readMediaIndex(source, nullptr, {});
    const std::vector<uint32_t> cuts = evenKeyCuts(index, partCount);
    // Fails when the source has too few key frames past frame 0 for the requested parts.
    ASSERT_EQ(cuts.size(), partCount - 1);
    const std::optional<PartSizeInputs> sizes = mp4::mp4PartSizeInputs(source);
    ASSERT_TRUE(sizes && sizes->exactBytes);

    testing::TempDir dir;
    const std::string out = dir.path("out");
    std::filesystem::create_directory(out);
    const SourceFile file(source);
    std::string declined;
    const std::optional<std::vector<WrittenPart>> parts =
        mp4::copyMp4Parts(file, cuts, out, "cut", false, nullptr, {}, &declined);
    ASSERT_TRUE(parts) << declined;
    ASSERT_EQ(parts->size(), partCount);

    const std::vector<Packet> sourcePackets = probe(source);
    std::map<int, std::vector<Packet>> sourceStreams = byStream(sourcePackets);
    std::map<int, std::vector<Packet>> joined;
    std::map<int, size_t> before;  // each stream's packets in the parts before this one
    for (size_t i = 0; i < parts->size(); ++i) {
        const WrittenPart& part = (*parts)[i];
        SCOPED_TRACE(part.path);
        // A part ends where the next begins, and the last one ends at the frame count. With cuts
        // 50 and 100 of 150 frames, the ranges are [0,50), [50,100) and [100,150).
        const auto end = static_cast<uint32_t>(i + 1 < parts->size() ? (*parts)[i + 1].firstFrame
                                                                     : index.videoFrameCount);
        const int64_t predicted = sizes->exactBytes(static_cast<uint32_t>(part.firstFrame), end);
        EXPECT_EQ(part.bytes, predicted);
        // The reported byte count and the size on disk must both equal the prediction made before
        // any writing.
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(part.path)), predicted);
        EXPECT_EQ(part.path.substr(part.path.size() - 4), "." + index.container);

        const std::map<int, std::vector<Packet>> streams = byStream(probe(part.path));
        ASSERT_EQ(streams.count(index.videoStream), 1u);
        // Each part must open on a key frame, or its first pictures could not be decoded.
        EXPECT_TRUE(streams.at(index.videoStream).front().key);
        // Where the first audio sample plays against the first frame, here and in the source.
        const Packet& video = streams.at(index.videoStream).front();
        // The parts are consecutive, exact copies, so before[s] is the source index of this part's
        // first packet in stream s.
        const Packet& sourceVideo = sourceStreams[index.videoStream][before[index.videoStream]];
        for (const auto& [stream, packets] : streams) {
            if (stream == index.videoStream || packets.empty()) continue;
            const Packet& first = sourceStreams[stream][before[stream]];
            // The tolerance is one source packet's duration plus 1 ms. For AAC at 48 kHz, 1024
            // samples are about 21.3 ms, so the offsets may differ by about 22.3 ms.
            EXPECT_NEAR(packets.front().pts - video.pts, first.pts - sourceVideo.pts,
                        first.duration + 0.001)
                << "stream " << stream;
        }
        // Runs only after the offset check, because that check needs before[] still pointing at
        // this part's first packets.
        for (const auto& [stream, packets] : streams) {
            joined[stream].insert(joined[stream].end(), packets.begin(), packets.end());
            before[stream] += packets.size();
        }
        // A full decode to the null muxer must print nothing at all, not even a warning.
        EXPECT_EQ(testing::commandOutput("ffmpeg -nostdin -v error -i '" + part.path +
                                         "' -f null - 2>&1"),
                  "");
        // Halfway between the part's first and last video pts. Seeking there and decoding five
        // frames checks that the part's index lets a player seek.
        const double middle = (video.pts + streams.at(index.videoStream).back().pts) / 2;
        EXPECT_EQ(testing::commandOutput("ffmpeg -nostdin -v error -ss " + std::to_string(middle) +
                                         " -i '" + part.path + "' -frames:v 5 -f null - 2>&1"),
                  "");
        // "echo exit=$?" appends gst-discoverer's exit code to the captured text, which otherwise
        // holds only its output.
        const std::string discovered =
            testing::commandOutput("gst-discoverer-1.0 '" + part.path + "' 2>&1; echo exit=$?");
        EXPECT_NE(discovered.find("exit=0"), std::string::npos) << discovered;
        // "rror" matches both "Error" and "error" in GStreamer's messages.
        EXPECT_EQ(discovered.find("rror"), std::string::npos) << discovered;
    }
    // Every source stream must show up in at least one part.
    ASSERT_EQ(joined.size(), sourceStreams.size());
    // The parts' packets, joined in order, must equal the source's one for one, by size and CRC.
    for (const auto& [stream, packets] : sourceStreams) {
        ASSERT_EQ(joined[stream].size(), packets.size()) << "stream " << stream;
        for (size_t k = 0; k < packets.size(); ++k)
            ASSERT_TRUE(joined[stream][k].size == packets[k].size &&
                        joined[stream][k].crc == packets[k].crc)
                << "stream " << stream << " packet " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, Mp4CopyTest,
                         ::testing::Combine(::testing::ValuesIn(testing::mp4Sources()),
                                            ::testing::Values(2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<Mp4Source, size_t>>& info) {
                             // Names such as "<source>_2parts" and "<source>_3parts", one pair per
                             // source.
                             return testing::testNameOf(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "parts";
                         });

// The plan's searches take a part of more frames to be no smaller: every range of key frames
// against every range inside it, on every source.
TEST(Mp4Copy, LargerRangesAreNeverLaidOutSmaller) {
    for (const Mp4Source& kind : testing::mp4Sources()) {
        std::string skip;
        const std::string source = testing::mp4Source(kind, skip);
        // Unlike the parameterized test, a source that cannot be made is passed over here.
        if (source.empty()) continue;
        SCOPED_TRACE(source);
        const std::optional<PartSizeInputs> sizes = mp4::mp4PartSizeInputs(source);
        ASSERT_TRUE(sizes && sizes->keyFrames);
        std::vector<uint32_t> bounds = *sizes->keyFrames;
        // The frame count closes the last range, so the final key frame's range runs to the end.
        bounds.push_back(sizes->measured.frameCount());
        // For each range from bounds[a] to bounds[b], checks every range from bounds[c] to
        // bounds[d] with a <= c < d <= b. Example: with bounds 25, 50 and 75, the range 25-75 must
        // lay out no smaller than 25-50 or 50-75.
        for (size_t a = 0; a < bounds.size(); ++a)
            for (size_t b = a + 1; b < bounds.size(); ++b)
                for (size_t c = a; c < b; ++c)
                    for (size_t d = c + 1; d <= b; ++d)
                        ASSERT_GE(sizes->exactBytes(bounds[a], bounds[b]),
                                  sizes->exactBytes(bounds[c], bounds[d]))
                            << bounds[a] << "-" << bounds[b] << " against " << bounds[c] << "-"
                            << bounds[d];
    }
}

// A disk that fills up midway: an error, and no part left behind.
TEST(Mp4Copy, FullFilesystemLeavesNothing) {
    std::string skip;
    const std::string source = testing::mp4Source(testing::mp4Sources()[0], skip);
    if (source.empty()) GTEST_SKIP() << skip;
    testing::TempDir dir;
    const std::string tiny = dir.path("tiny");
    std::filesystem::create_directory(tiny);
    // Mounting needs mount privileges, usually root. The 64 KiB tmpfs runs out of room once the
    // copy writes past that size.
    if (::mount("tmpfs", tiny.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const MediaIndex index = readMediaIndex(source, nullptr, {});
    const SourceFile file(source);
    // The copy must report the failed write as a MediaError rather than return, and the next check
    // then requires it to remove the parts it had begun.
    EXPECT_THROW(mp4::copyMp4Parts(file, evenKeyCuts(index, 2), tiny, "cut", false, nullptr, {}),
                 MediaError);
    // Nothing may be left in the folder, neither a finished first part nor a partial one.
    EXPECT_TRUE(std::filesystem::is_empty(tiny));
    ::umount(tiny.c_str());
}

}  // namespace
}  // namespace splicor::media
