// splicor-cli --write with subtitle files beside the movie: each part's subtitles are read by
// ffmpeg, and their cues (as ffprobe reads them) are the source's cues within the part, shifted
// by its start and clipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

std::string quote(const std::string& text) { return "'" + text + "'"; }

struct Cue {
    int64_t start = 0;  // in the file's own units: ms, or frames for MicroDVD
    int64_t end = 0;
    bool operator==(const Cue&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Cue& cue) {
    return out << "[" << cue.start << ", " << cue.end << ")";
}

// The cues as ffprobe reads them, in the stream's time base (ms for SubRip, cs for ASS, frames
// for MicroDVD).
std::vector<Cue> probedCues(const std::string& path, const std::string& options = "") {
    const std::string csv = testing::commandOutput(
        "ffprobe -v error " + options +
        " -show_packets -of csv=p=0 -show_entries packet=pts,duration " + quote(path));
    std::vector<Cue> cues;
    for (const std::string& line : testing::linesOf(csv)) {
        if (line.empty()) continue;
        Cue cue;
        cue.start = std::stoll(line.substr(0, line.find(',')));
        const std::string duration = line.substr(line.find(',') + 1);
        cue.end = cue.start + (duration == "N/A" ? 0 : std::stoll(duration));
        cues.push_back(cue);
    }
    return cues;
}

// What ffmpeg says decoding the subtitles: empty when it reads them.
std::string subtitleErrors(const std::string& path, const std::string& options = "") {
    return testing::runCommand("ffmpeg -nostdin -v error " + options + " -i " + quote(path) +
                                   " -map 0 -c:s ass -f null - 2>&1",
                               "/dev/null")
        .out;
}

// The source's cues within [start, end), shifted by start and clipped.
std::vector<Cue> expectedCues(const std::vector<Cue>& source, int64_t start, int64_t end) {
    std::vector<Cue> cues;
    for (const Cue& cue : source)
        if (cue.start < end && cue.end > start)
            cues.push_back({std::max(cue.start, start) - start, std::min(cue.end, end) - start});
    return cues;
}

// The standard clip copied into dir as movie.EXT, its path; "" when it cannot be made.
std::string movieIn(const TempDir& dir, size_t clip) {
    const std::string shared = testing::sharedClip(testing::standardClips()[clip]);
    if (shared.empty()) return "";
    const std::string movie =
        dir.path(std::string("movie.") + testing::standardClips()[clip].extension);
    std::filesystem::copy_file(shared, movie);
    return movie;
}

struct SidecarCase {
    const char* name;
    size_t clip;       // in standardClips()
    const char* file;  // beside movie.EXT
    std::string bytes;
    int64_t unitsPerSecond;  // ffprobe's time base for the cues; 0: frames of the movie
    const char* probeOptions;
    size_t cues;  // as ffprobe reads the source
};

const std::string kSrtLatin1 =
    "1\r\n00:00:00,500 --> 00:00:01,500\r\nCaf\xe9\r\n\r\n2\r\n00:00:01,800 --> "
    "00:00:02,900\r\nGr\xfc\xdf\x65\r\n\r\n3\r\n00:00:03,500 --> 00:00:08,500\r\nSpans both "
    "cuts\r\n\r\n4\r\n00:00:09,123 --> 00:00:10,200\r\nNine\r\n\r\n5\r\n00:00:11,950 --> "
    "00:00:13,000\r\nBeyond the end\r\n";

const std::string kAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 480\nPlayResY: 270\n\n[V4+ Styles]\nFormat: "
    "Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
    "Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
    "Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,"
    "10,10,1\nStyle: "
    "Top,Arial,16,&H0000FFFF,&H000000FF,&H00000000,&H00000000,1,0,0,0,100,100,0,0,1,2,0,8,10,10,"
    "10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
    "Effect, Text\nDialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,One\nDialogue: "
    "0,0:00:03.50,0:00:08.50,Top,,0,0,0,,{\\i1}Spans{\\i0}, both\nDialogue: "
    "0,0:00:09.12,0:00:10.20,Default,,0,0,0,,Nine\n";

const SidecarCase kCases[] = {
    {"AviLatin1Srt", 0, "movie.srt", kSrtLatin1, 1000, "-sub_charenc ISO-8859-1", 5},
    {"MkvLanguageSrt", 2, "movie.en.srt", kSrtLatin1, 1000, "-sub_charenc ISO-8859-1", 5},
    {"MkvAssWithStyles", 2, "movie.ass", kAss, 100, "", 3},
    {"AviMicroDvdAt23976", 1, "movie.sub",
     "{1}{1}23.976\n{12}{36}One\n{84}{204}Spans|both cuts\n{219}{245}Nine\n{280}{300}Beyond\n", 0,
     // ffmpeg tells MicroDVD by its first three lines: a part of fewer needs the format named.
     "-f microdvd", 4},
};

void PrintTo(const SidecarCase& c, std::ostream* out) { *out << c.name; }

class CliSidecars : public ::testing::TestWithParam<SidecarCase> {};

TEST_P(CliSidecars, EachPartsSubtitlesAreTheSourcesCuesWithinIt) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const SidecarCase& c = GetParam();
    TempDir dir;
    const std::string movie = movieIn(dir, c.clip);
    ASSERT_FALSE(movie.empty());
    const std::string sidecar = dir.write(c.file, c.bytes);
    const std::string suffix = std::string(c.file).substr(5);  // after "movie"

    const testing::CommandRun run =
        testing::runCommand(std::string(SPLICOR_CLI) + " --json --write --parts 3 " + quote(movie),
                            dir.path("err.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto json = nlohmann::json::parse(run.out);
    const auto& parts = json["parts"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(testing::fileBytes(sidecar), c.bytes);  // the source's subtitles untouched

    const double rate = json["frame_rate"];
    const std::vector<Cue> source = probedCues(sidecar, c.probeOptions);
    ASSERT_EQ(source.size(), c.cues);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i + 1));
        const std::string expectedName = dir.path("movie.part" + std::to_string(i + 1) + suffix);
        ASSERT_EQ(parts[i]["sidecars"], nlohmann::json::array({expectedName}));
        EXPECT_EQ(subtitleErrors(expectedName, c.probeOptions), "");
        // The part's start and end as cut_times has them, in the cues' units.
        const auto bound = [&](size_t part, bool atEnd) -> int64_t {
            if (part == 0 && !atEnd) return 0;
            if (atEnd && part + 1 == parts.size()) return INT64_MAX;
            const size_t cut = atEnd ? part : part - 1;
            if (c.unitsPerSecond == 0) return json["key_frame_cuts"][cut].get<int64_t>();
            return std::llround(json["key_frame_cut_times"][cut].get<double>() *
                                static_cast<double>(c.unitsPerSecond));
        };
        const std::vector<Cue> expected = expectedCues(source, bound(i, false), bound(i, true));
        std::vector<Cue> got = probedCues(expectedName, c.probeOptions);
        if (c.unitsPerSecond == 0) {
            // MicroDVD at the movie's own rate: the frame numbers are the movie's frames.
            EXPECT_NEAR(rate, 23.976, 0.001);
        }
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CliSidecars, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sidecar that cannot be cut is named and left alone; the parts and the other sidecars are
// written. --subtitles none writes none; an existing sidecar part is kept without --force.
TEST(CliSidecarChoices, UnreadableLeftAloneNoneAndExisting) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TempDir dir;
    const std::string movie = movieIn(dir, 0);
    ASSERT_FALSE(movie.empty());
    dir.write("movie.srt", kSrtLatin1);
    dir.write("movie.ass", "not a subtitle file\n");
    const std::string write = std::string(SPLICOR_CLI) + " --json --write --parts 2 ";

    const testing::CommandRun none =
        testing::runCommand(write + "--subtitles none " + quote(movie), dir.path("err.txt"));
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(testing::filesIn(dir.path("")),
              (std::vector<std::string>{"movie.ass", "movie.avi", "movie.part1.avi",
                                        "movie.part2.avi", "movie.srt"}));

    std::filesystem::remove(dir.path("movie.part1.avi"));
    std::filesystem::remove(dir.path("movie.part2.avi"));
    dir.write("movie.part2.srt", "keep me");
    const testing::CommandRun kept = testing::runCommand(write + quote(movie), dir.path("err.txt"));
    EXPECT_EQ(kept.exitCode, 2);
    EXPECT_NE(kept.err.find("movie.part2.srt exists already"), std::string::npos) << kept.err;
    EXPECT_EQ(testing::fileBytes(dir.path("movie.part2.srt")), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.path("movie.part1.avi")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("movie.part1.srt")));

    const testing::CommandRun forced =
        testing::runCommand(write + "--force " + quote(movie), dir.path("err.txt"));
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.err.find("movie.ass: no [Script Info] or [Events] section"), std::string::npos)
        << forced.err;
    EXPECT_NE(forced.err.find("left alone"), std::string::npos) << forced.err;
    EXPECT_EQ(
        testing::filesIn(dir.path("")),
        (std::vector<std::string>{"movie.ass", "movie.avi", "movie.part1.avi", "movie.part1.srt",
                                  "movie.part2.avi", "movie.part2.srt", "movie.srt"}));
    EXPECT_NE(testing::fileBytes(dir.path("movie.part2.srt")), "keep me");
    EXPECT_EQ(subtitleErrors(dir.path("movie.part2.srt"), "-sub_charenc ISO-8859-1"), "");
}

// One subpicture of a VobSub .sub: a 2048-byte MPEG program stream pack holding a 2x2 bitmap
// shown for durationMs (a stop date of 1024/90000 s units).
std::string vobSubPack(int durationMs) {
    const int date = (durationMs * 90 + 512) / 1024;
    std::string spu = {0, 0, 0, 8, 0, 1, 0, 1};  // size and control offset filled in below
    spu += std::string{0, 0, 0, 0x20, 3, 0x32, 0x10, 4, '\xff', '\xf0', 5, 0,
                       0, 1, 0, 0,    1, 6,    0,    4, 0,      6,      1, '\xff'};
    spu += std::string{
        static_cast<char>(date >> 8), static_cast<char>(date & 0xFF), 0, 0x20, 2, '\xff'};
    spu[1] = static_cast<char>(spu.size());
    std::string pes = {'\x81', '\x80', 5, 0x21, 0, 1, 0, 1, 0x20};
    pes += spu;
    std::string pack = {
        0, 0,      1,      '\xba', 0x44, 0, 4, 0,      4, 1,
        1, '\x89', '\xc3', '\xf8', 0,    0, 1, '\xbd', 0, static_cast<char>(pes.size())};
    pack += pes;
    const size_t padding = 2048 - pack.size() - 6;
    pack += std::string{
        0, 0, 1, '\xbe', static_cast<char>(padding >> 8), static_cast<char>(padding & 0xFF)};
    pack += std::string(padding, '\xff');
    return pack;
}

std::vector<int64_t> filePositions(const std::string& idx) {
    std::vector<int64_t> positions;
    for (const std::string& line : testing::linesOf(idx))
        if (const size_t at = line.find("filepos: "); at != std::string::npos)
            positions.push_back(std::stoll(line.substr(at + 9), nullptr, 16));
    return positions;
}

// A VobSub pair as mkvextract writes it (from a hand-laid pair muxed by mkvmerge: no tool at
// hand draws text into subpictures): each part's .idx is read by ffmpeg with the source's
// subpictures that start in the part, and its .sub is the source's stretch of their packs.
TEST(CliSidecarVobSub, PartsIdxAndSubFromTheSourcesPacks) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    if (std::system("mkvmerge --version >/dev/null 2>&1 && mkvextract --version >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "mkvmerge and mkvextract are needed to make the VobSub pair";
    TempDir dir;
    const std::string movie = movieIn(dir, 2);
    ASSERT_FALSE(movie.empty());
    std::filesystem::create_directory(dir.path("laid"));
    const int64_t starts[] = {500, 3500, 5200, 9123};
    const int durations[] = {1000, 5000, 1000, 1077};
    std::string idx =
        "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\npalette: 000000, "
        "ffffff, 808080, c0c0c0, 000000, ffffff, 808080, c0c0c0, 000000, ffffff, 808080, c0c0c0, "
        "000000, ffffff, 808080, c0c0c0\n\nid: en, index: 0\n";
    std::string sub;
    for (size_t i = 0; i < 4; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "timestamp: 00:00:%02d:%03d, filepos: %09zx\n",
                      static_cast<int>(starts[i] / 1000), static_cast<int>(starts[i] % 1000),
                      sub.size());
        idx += line;
        sub += vobSubPack(durations[i]);
    }
    dir.write("laid/v.idx", idx);
    dir.write("laid/v.sub", sub);
    ASSERT_EQ(std::system(("mkvmerge -q -o " + quote(dir.path("laid/v.mkv")) + " " +
                           quote(dir.path("laid/v.idx")) + " && mkvextract " +
                           quote(dir.path("laid/v.mkv")) +
                           " tracks 0:" + quote(dir.path("movie.idx")) + " >/dev/null")
                              .c_str()),
              0);
    const std::string sourceSub = testing::fileBytes(dir.path("movie.sub"));
    const std::vector<int64_t> positions = filePositions(testing::fileBytes(dir.path("movie.idx")));
    const std::vector<Cue> source = probedCues(dir.path("movie.idx"));
    ASSERT_EQ(source.size(), 4u);

    const testing::CommandRun run =
        testing::runCommand(std::string(SPLICOR_CLI) + " --json --write --parts 3 " + quote(movie),
                            dir.path("err.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const auto& parts = json["parts"];
    ASSERT_EQ(parts.size(), 3u);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i + 1));
        const int64_t from =
            i == 0 ? 0 : std::llround(json["key_frame_cut_times"][i - 1].get<double>() * 1000);
        const int64_t to = i + 1 == parts.size()
                               ? INT64_MAX
                               : std::llround(json["key_frame_cut_times"][i].get<double>() * 1000);
        std::vector<Cue> expected;
        std::string expectedSub;
        for (size_t k = 0; k < source.size(); ++k)
            if (source[k].start >= from && source[k].start < to) {
                expected.push_back({source[k].start - from, source[k].start - from});
                const size_t end = k + 1 < positions.size() ? static_cast<size_t>(positions[k + 1])
                                                            : sourceSub.size();
                expectedSub += sourceSub.substr(static_cast<size_t>(positions[k]),
                                                end - static_cast<size_t>(positions[k]));
            }
        ASSERT_FALSE(expected.empty());
        const std::string partIdx = dir.path("movie.part" + std::to_string(i + 1) + ".idx");
        const std::string partSub = dir.path("movie.part" + std::to_string(i + 1) + ".sub");
        EXPECT_EQ(parts[i]["sidecars"], nlohmann::json::array({partIdx, partSub}));
        EXPECT_EQ(testing::runCommand("ffmpeg -nostdin -v error -i " + quote(partIdx) +
                                          " -map 0 -c:s dvdsub -f null - 2>&1",
                                      "/dev/null")
                      .out,
                  "");
        EXPECT_EQ(probedCues(partIdx), expected);
        EXPECT_TRUE(testing::fileBytes(partSub) == expectedSub);
    }
}

// The subtitle parts are named in the parts' commit: when naming the first of them fails, the
// movie's parts already named are taken back and older parts and subtitles stay as they were.
TEST(CliSidecarChoices, AFailedNameTakesBackThePartsWithTheSubtitles) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is needed";
    TempDir dir;
    const std::string movie = movieIn(dir, 0);
    ASSERT_FALSE(movie.empty());
    dir.write("movie.srt", kSrtLatin1);
    dir.write("movie.part1.avi", "older part");
    dir.write("movie.part1.srt", "older subtitles");
    const std::string log = dir.path("strace.txt");
    // With --force every file is linked beside its name, then renamed into place: the third
    // link is the first subtitle part's.
    const testing::CommandRun run =
        testing::runCommand("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -o " +
                                quote(log) + " -e trace=linkat -e inject=linkat:error=EIO:when=3 " +
                                SPLICOR_CLI + " --write --force --parts 2 " + quote(movie),
                            dir.path("err.txt"));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(testing::fileBytes(log).find("(INJECTED)"), std::string::npos);
    EXPECT_NE(run.err.find("cannot name"), std::string::npos) << run.err;
    std::filesystem::remove(log);
    EXPECT_EQ(
        testing::filesIn(dir.path("")),
        (std::vector<std::string>{"movie.avi", "movie.part1.avi", "movie.part1.srt", "movie.srt"}));
    EXPECT_TRUE(testing::fileBytes(dir.path("movie.part1.avi")) == "older part");
    EXPECT_EQ(testing::fileBytes(dir.path("movie.part1.srt")), "older subtitles");
}

TEST(CliSidecarChoices, UsageErrors) {
    const auto exitOf = [](const std::string& arguments) {
        TempDir dir;
        return testing::runCommand(std::string(SPLICOR_CLI) + " " + arguments, dir.path("err.txt"))
            .exitCode;
    };
    EXPECT_EQ(exitOf("--subtitles auto x.avi"), 64);  // needs --write
    EXPECT_EQ(exitOf("--write --parts 2 --subtitles auto --subtitles a.srt x.avi"), 64);
    EXPECT_EQ(exitOf("--write --parts 2 --subtitles a.srt x.avi y.avi"), 64);
}

}  // namespace
}  // namespace splicor
