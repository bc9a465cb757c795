// Chapters in the MP4 copy's parts, as ffmpeg writes them (Nero's udta/chpl and a QuickTime
// chapter track) and each kind alone: clipped to each part's time and shifted to its start, as
// ffprobe reads them, with the parts still exactly their predicted size.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/PartWriter.h"
#include "media/mp4/Mp4Boxes.h"
#include "media/mp4/Mp4Copy.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

using mp4::Box;
using mp4::tagOf;

// Six seconds of H.264 and AAC with a key frame every second and chapters at 0, 2.5 and 4.5 s;
// ffmpeg writes them as chpl and as a chapter track.
std::string movieWithChapters(const testing::TempDir& dir) {
    std::ofstream(dir.path("meta.txt"))
        << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=One\n"
           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=4500\ntitle=Two\n"
           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4500\nEND=6000\ntitle=Three\n";
    const testing::CommandRun made = testing::runCommand(
        "cd '" + dir.path("") +
            "' && ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -i meta.txt -map 0 -map 1 -map_metadata 2 -t 6 "
            "-c:v libx264 -preset veryfast -bf 2 -g 25 -c:a aac chapters.mp4",
        dir.path("make.err"));
    return made.exitCode == 0 ? dir.path("chapters.mp4") : "";
}

std::vector<Box> children(const std::vector<unsigned char>& bytes, const Box& box) {
    return mp4::boxesIn(bytes.data(), box.bodyStart(), box.start + box.size)
        .value_or(std::vector<Box>{});
}

// The movie with its chapter track (and the tracks' references to it) or its chpl box turned
// into free boxes, so that the other kind alone holds the chapters.
bool dropChapters(const std::string& from, const std::string& to, bool track, bool chpl) {
    std::ifstream in(from, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
    int dropped = 0;
    auto free = [&](const Box& box) {
        mp4::setBe32(bytes.data() + box.start + 4, tagOf("free"));
        ++dropped;
    };
    const std::vector<Box> top =
        mp4::boxesIn(bytes.data(), 0, bytes.size()).value_or(std::vector<Box>{});
    for (const Box& moov : top) {
        if (moov.type != tagOf("moov")) continue;
        for (const Box& child : children(bytes, moov)) {
            if (chpl && child.type == tagOf("udta"))
                for (const Box& box : children(bytes, child))
                    if (box.type == tagOf("chpl")) free(box);
            if (!track || child.type != tagOf("trak")) continue;
            for (const Box& box : children(bytes, child)) {
                if (box.type == tagOf("tref")) free(box);
                if (box.type != tagOf("mdia")) continue;
                for (const Box& hdlr : children(bytes, box))
                    if (hdlr.type == tagOf("hdlr") &&
                        mp4::be32(bytes.data() + hdlr.bodyStart() + 8) == tagOf("text"))
                        free(child);
            }
        }
    }
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dropped > 0 || (!track && !chpl);
}

// ffprobe's chapters: "title@start" each, in milliseconds.
std::string chaptersOf(const std::string& path) {
    std::string seen;
    for (const std::string& line : testing::linesOf(testing::commandOutput(
             "ffprobe -v error -show_entries chapter=start_time:chapter_tags=title -of csv=p=0 '" +
             path + "'"))) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        seen += line.substr(comma + 1) + "@" +
                std::to_string(std::lround(std::stod(line.substr(0, comma)) * 1000)) + " ";
    }
    return seen;
}

// Their ends in milliseconds: where a chapter track's samples end (chpl tells none).
std::string chapterEnds(const std::string& path) {
    std::string ends;
    for (const std::string& line : testing::linesOf(testing::commandOutput(
             "ffprobe -v error -show_entries chapter=end_time -of csv=p=0 '" + path + "'")))
        ends += std::to_string(std::lround(std::stod(line) * 1000)) + " ";
    return ends;
}

struct ChapterCase {
    const char* name;
    bool dropTrack, dropChpl;
};

class Mp4ChaptersTest : public ::testing::TestWithParam<ChapterCase> {};

TEST_P(Mp4ChaptersTest, ClippedToEachPart) {
    testing::TempDir dir;
    const std::string made = movieWithChapters(dir);
    if (made.empty()) GTEST_SKIP() << "ffmpeg cannot write the movie";
    const std::string path = dir.path("source.mp4");
    ASSERT_TRUE(dropChapters(made, path, GetParam().dropTrack, GetParam().dropChpl));
    ASSERT_EQ(chaptersOf(path), "One@0 Two@2500 Three@4500 ");
    const std::optional<PartSizeInputs> sizes = mp4::mp4PartSizeInputs(path);
    ASSERT_TRUE(sizes && sizes->exactBytes);

    const std::string out = dir.path("parts");
    std::filesystem::create_directory(out);
    const SourceFile file(path);
    std::string declined;
    // Cuts at 2 s and 4 s.
    const std::optional<std::vector<WrittenPart>> parts =
        mp4::copyMp4Parts(file, {50, 100}, out, "cut", false, nullptr, {}, &declined);
    ASSERT_TRUE(parts) << declined;
    ASSERT_EQ(parts->size(), 3u);
    // A chapter that began before the part starts at its 0; later ones keep their distance.
    const std::string expected[] = {"One@0 ", "One@0 Two@500 ", "Two@0 Three@500 "};
    const std::string ends[] = {"2000 ", "500 2000 ", "500 2000 "};
    for (size_t i = 0; i < parts->size(); ++i) {
        const WrittenPart& part = (*parts)[i];
        SCOPED_TRACE(part.path);
        EXPECT_EQ(chaptersOf(part.path), expected[i]);
        // The track's samples are clipped at the part's end too.
        if (!GetParam().dropTrack) {
            EXPECT_EQ(chapterEnds(part.path), ends[i]);
        }
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(part.path)),
                  sizes->exactBytes(static_cast<uint32_t>(part.firstFrame),
                                    static_cast<uint32_t>(part.firstFrame + part.frames)));
        EXPECT_EQ(testing::commandOutput("ffmpeg -nostdin -v error -i '" + part.path +
                                         "' -f null - 2>&1"),
                  "");
        const std::string discovered =
            testing::commandOutput("gst-discoverer-1.0 '" + part.path + "' 2>&1; echo exit=$?");
        EXPECT_NE(discovered.find("exit=0"), std::string::npos) << discovered;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mp4ChaptersTest,
                         ::testing::Values(ChapterCase{"AsFfmpegWritesThem", false, false},
                                           ChapterCase{"NeroAlone", true, false},
                                           ChapterCase{"ChapterTrackAlone", false, true}),
                         [](const ::testing::TestParamInfo<ChapterCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace splicor::media
