// The Matroska copy on files other writers make in the run: every part exactly its predicted
// size, every packet byte for byte the source's (as ffprobe and mkvinfo read them), parts that
// decode, seek and that mkvmerge, mkvinfo and GStreamer's discoverer take with their tracks; a
// full file system leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <map>

#include "media/MediaClips.h"
#include "media/PartWriter.h"
#include "media/matroska/MatroskaCopy.h"
#include "media/matroska/MatroskaFiles.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using testing::matroska::MatroskaCase;

// Each stream's packet CRCs in order, as ffprobe reads them.
std::map<int, std::vector<std::string>> packetCrcs(const std::string& path) {
    std::map<int, std::vector<std::string>> crcs;
    const std::string out = testing::commandOutput(
        "ffprobe -v error -show_packets -show_data_hash crc32 -show_entries "
        "packet=stream_index,data_hash -of default=nw=1 '" +
        path + "'");
    int stream = -1;
    for (const std::string& line : testing::linesOf(out)) {
        if (line.rfind("stream_index=", 0) == 0) stream = std::stoi(line.substr(13));
        if (line.rfind("data_hash=", 0) == 0) crcs[stream].push_back(line.substr(10));
    }
    return crcs;
}

// The codecs and languages of the tracks mkvmerge finds, and its errors.
std::string mkvmergeTracks(const std::string& path) {
    return testing::commandOutput("mkvmerge -J '" + path +
                                  "' | grep -E '\"(errors|codec|language|recognized)\"'");
}

// mkvinfo's summary of a file: each track's frames in order, as their size and Adler-32
// (timestamps left out, as a part starts at 0), and mkvinfo's exit code and complaints.
struct MkvinfoSummary {
    std::map<int, std::vector<std::string>> frames;
    std::string complaints;
};

MkvinfoSummary mkvinfoSummary(const std::string& path) {
    MkvinfoSummary summary;
    const std::string out = testing::commandOutput("mkvinfo -s '" + path + "' 2>&1; echo exit=$?");
    for (const std::string& line : testing::linesOf(out)) {
        const size_t track = line.find(" frame, track ");
        const size_t size = line.find(", size ");
        if (track != std::string::npos && size != std::string::npos)
            summary.frames[std::stoi(line.substr(track + 14))].push_back(line.substr(size + 2));
        if (line.find("rror") != std::string::npos || line.find("arning") != std::string::npos ||
            (line.rfind("exit=", 0) == 0 && line != "exit=0"))
            summary.complaints += line + "\n";
    }
    return summary;
}

// The first video packet's flags.
std::string firstVideoFlags(const std::string& path) {
    return testing::commandOutput(
        "ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=flags -of "
        "csv=p=0 -read_intervals '%+#1' '" +
        path + "'");
}

class MatroskaCopyTest : public ::testing::TestWithParam<MatroskaCase> {};

std::string caseName(const ::testing::TestParamInfo<MatroskaCase>& info) { return info.param.name; }

TEST_P(MatroskaCopyTest, PartsAreExactCopies) {
    const MatroskaCase& item = GetParam();
    testing::TempDir dir;
    if (!testing::matroska::haveTool(item.tool, dir.path("")) ||
        !testing::matroska::haveTool("mkvmerge", dir.path("")) ||
        !testing::matroska::haveTool("gst-discoverer-1.0", dir.path("")))
        GTEST_SKIP() << item.tool << ", mkvmerge and gst-discoverer-1.0 are needed";
    std::string err;
    const std::string path = testing::matroska::makeCase(item, dir.path(""), err);
    ASSERT_FALSE(path.empty()) << err;

    const SourceFile file(path);
    std::string declined;
    const std::optional<matroska::Source> source = matroska::readSource(file, declined);
    if (item.declined) {
        // The muxers write it, as before, and the reason is told.
        const std::string out = dir.path("parts");
        std::filesystem::create_directory(out);
        const std::vector<WrittenPart> written =
            writeParts(path, testing::keyCuts(readMediaIndex(path, nullptr, {}), 2), out, "part",
                       false, nullptr, {}, &declined);
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written[0].writer, "libavformat");
        EXPECT_NE(declined.find(item.declined), std::string::npos) << declined;
        return;
    }
    ASSERT_TRUE(source) << declined;
    const std::vector<uint32_t> cuts = testing::keyCuts(source->index, 3);
    ASSERT_FALSE(cuts.empty());
    const std::string out = dir.path("parts");
    std::filesystem::create_directory(out);
    declined.clear();
    const std::vector<WrittenPart> parts =
        writeParts(path, cuts, out, "part", false, nullptr, {}, &declined);
    ASSERT_EQ(parts.size(), cuts.size() + 1);
    EXPECT_EQ(declined, "");

    const matroska::PartSizes sizes(*source);
    std::map<int, std::vector<std::string>> joined;
    std::map<int, std::vector<std::string>> joinedByMkvinfo;
    for (const WrittenPart& part : parts) {
        SCOPED_TRACE(part.path);
        EXPECT_EQ(part.writer, "matroska-copy");
        // With the Voids that align the clusters to the source's blocks.
        const int64_t predicted =
            matroska::exactPartBytes(*source, sizes, static_cast<uint32_t>(part.firstFrame),
                                     static_cast<uint32_t>(part.firstFrame + part.frames));
        EXPECT_EQ(part.bytes, predicted);
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(part.path)), predicted);
        for (auto& [stream, crcs] : packetCrcs(part.path))
            joined[stream].insert(joined[stream].end(), crcs.begin(), crcs.end());
        EXPECT_EQ(testing::decodeErrors(part.path), "");
        EXPECT_EQ(firstVideoFlags(part.path).substr(0, 1), "K");
        // Seeking into the middle of the part.
        const double rate =
            source->index.frameRate > 0 ? static_cast<double>(source->index.frameRate) : 25.0;
        const double seconds = static_cast<double>(part.frames) / 2 / rate;
        EXPECT_EQ(testing::commandOutput("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) +
                                         " -i '" + part.path + "' -f null - 2>&1"),
                  "");
        EXPECT_EQ(mkvmergeTracks(part.path), mkvmergeTracks(path));
        const MkvinfoSummary summary = mkvinfoSummary(part.path);
        EXPECT_EQ(summary.complaints, "");
        for (const auto& [track, frames] : summary.frames)
            joinedByMkvinfo[track].insert(joinedByMkvinfo[track].end(), frames.begin(),
                                          frames.end());
        EXPECT_EQ(testing::discovererComplaints(part.path), "");
    }
    EXPECT_EQ(joined, packetCrcs(path));
    const MkvinfoSummary whole = mkvinfoSummary(path);
    ASSERT_EQ(whole.complaints, "");
    ASSERT_FALSE(whole.frames.empty());
    EXPECT_TRUE(joinedByMkvinfo == whole.frames) << "mkvinfo reads other frames in the parts";
}

INSTANTIATE_TEST_SUITE_P(Writers, MatroskaCopyTest,
                         ::testing::ValuesIn(testing::matroska::matroskaCases()), caseName);

// The plan's prediction grows with the part (the planner's searches rely on it) and is the
// layout's: checked over every pair of key frames of a file with B-frames and lacing.
TEST(MatroskaPartSizes, GrowWithThePart) {
    testing::TempDir dir;
    if (!testing::matroska::haveTool("mkvmerge", dir.path("")))
        GTEST_SKIP() << "mkvmerge is needed";
    std::string err;
    const std::string path =
        testing::matroska::makeCase(testing::matroska::matroskaCases()[4], dir.path(""), err);
    ASSERT_FALSE(path.empty()) << err;
    const SourceFile file(path);
    std::string declined;
    const std::optional<matroska::Source> source = matroska::readSource(file, declined);
    ASSERT_TRUE(source) << declined;
    const matroska::PartSizes sizes(*source);
    const uint32_t frames = static_cast<uint32_t>(source->index.videoFrameCount);
    for (uint32_t first = 0; first < frames; first += 7) {
        int64_t last = 0;
        for (uint32_t end = first + 1; end <= frames; ++end) {
            const int64_t bytes = sizes.bytes(first, end);
            ASSERT_GE(bytes, last) << first << ".." << end;
            last = bytes;
        }
    }
}

// A file system that fills up while the parts are written: an error, and no part left.
TEST(MatroskaCopyFailure, FullFileSystemLeavesNothing) {
    testing::TempDir dir;
    if (!testing::matroska::haveTool("ffmpeg", dir.path(""))) GTEST_SKIP() << "ffmpeg is needed";
    std::string err;
    const std::string path =
        testing::matroska::makeCase(testing::matroska::matroskaCases()[0], dir.path(""), err);
    ASSERT_FALSE(path.empty()) << err;
    const std::string out = dir.path("tiny");
    std::filesystem::create_directory(out);
    if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const MediaIndex index = readMediaIndex(path, nullptr, {});
    std::string declined;
    EXPECT_THROW(
        writeParts(path, testing::keyCuts(index, 2), out, "part", false, nullptr, {}, &declined),
        MediaError);
    EXPECT_TRUE(testing::filesIn(out).empty());
    ::umount(out.c_str());
}

}  // namespace
}  // namespace splicor::media
