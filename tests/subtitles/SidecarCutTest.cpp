// The subtitle cutters on small hand-written files: each part's cues, shifted and clipped, every
// other byte (encoding, line ends, headers) as the source had it.
#include <gtest/gtest.h>

#include <algorithm>

#include "subtitles/SidecarCut.h"
#include "subtitles/Sidecars.h"
#include "support/TempDir.h"

namespace splicor::subtitles {
namespace {

using testing::TempDir;

// Two parts cut at cutMs (frame cutFrame).
std::vector<PartSpan> cutAt(int64_t cutMs, int64_t cutFrame = 0) {
    // Both spans start from their defaults; only the shared cut is set, as part 0's end and part
    // 1's start in milliseconds and in frames.
    std::vector<PartSpan> parts(2);
    parts[0].endMs = parts[1].startMs = cutMs;
    parts[0].endFrame = parts[1].firstFrame = cutFrame;
    return parts;
}

struct TextCase {
    const char* name;
    SidecarFormat format;
    std::string source;
    int64_t cutMs;
    int64_t cutFrame;
    std::string part1;
    std::string part2;
    // 0 when the case does not need the movie's frame rate; only the MicroDVD cases set it.
    double movieRate = 0;
};

const std::string kAssHeader =
    "[Script Info]\nTitle: t\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize\nStyle: Default,Arial,20\nStyle: Big,Arial,40\n\n[Events]\nFormat: Layer, Start, "
    "End, Style, Text\n";

const TextCase kTextCases[] = {
    {"SrtShiftsClipsAndRenumbers", SidecarFormat::Srt,
     "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:09,000 --> 00:00:11,000\nSpans\ntwo "
     "lines\n\n3\n00:00:12,345 --> 00:00:13,000 X1:10 X2:20\nLater\n",
     10000, 250,
     "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:09,000 --> 00:00:10,000\nSpans\ntwo "
     "lines\n\n",
     "1\n00:00:00,000 --> 00:00:01,000\nSpans\ntwo lines\n\n2\n00:00:02,345 --> 00:00:03,000 "
     "X1:10 X2:20\nLater\n\n"},
    {"SrtLatin1CrLfWithoutBlankLinesOrLastLineEnd", SidecarFormat::Srt,
     "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xe9\r\n2\r\n00:00:11,000 --> "
     "00:00:12,000\r\nNa\xefve",
     10000, 250, "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xe9\r\n\r\n",
     "1\r\n00:00:01,000 --> 00:00:02,000\r\nNa\xefve\r\n\r\n"},
    {"SrtDotsShortFractionsAndLongHours", SidecarFormat::Srt,
     "1\n00:00:05.5 --> 100:00:00.000\nLong\n", 10000, 250,
     "1\n00:00:05.500 --> 00:00:10.000\nLong\n\n", "1\n00:00:00.000 --> 99:59:50.000\nLong\n\n"},
    {"SrtPartWithoutCueGetsNoFile", SidecarFormat::Srt, "1\n00:00:11,000 --> 00:00:12,000\nA\n",
     10000, 250, "", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n"},
    {"AssHeadersInEveryPart", SidecarFormat::Ass,
     kAssHeader +
         "Dialogue: 0,0:00:01.00,0:00:02.50,Default,Hello, world\nComment: "
         "0,0:00:09.00,0:00:12.00,Big,note\nDialogue: 0,0:00:11.23,0:00:12.00,Big,{\\b1}Later\n"
         "\n[Fonts]\nfontname: x.ttf\n",
     10000, 250,
     kAssHeader + "Dialogue: 0,0:00:01.00,0:00:02.50,Default,Hello, world\nComment: "
                  "0,0:00:09.00,0:00:10.00,Big,note\n\n[Fonts]\nfontname: x.ttf\n",
     kAssHeader + "Comment: 0,0:00:00.00,0:00:02.00,Big,note\nDialogue: "
                  "0,0:00:01.23,0:00:02.00,Big,{\\b1}Later\n\n[Fonts]\nfontname: x.ttf\n"},
    {"AssCentisecondsRoundedFromAnOddStart", SidecarFormat::Ass,
     kAssHeader + "Dialogue: 0,0:00:11.23,0:00:12.00,Big,x\n", 10004, 250, "",
     kAssHeader + "Dialogue: 0,0:00:01.23,0:00:02.00,Big,x\n"},
    {"SsaMarkedEventsAndSpacedFields", SidecarFormat::Ass,
     "[Script Info]\r\nScriptType: v4.00\r\n[Events]\r\nFormat: Marked, Start, End, Style, "
     "Name, MarginL, MarginR, MarginV, Effect, Text\r\nDialogue: Marked=0, 0:00:11.00, "
     "0:00:12.00,*Default,NTP,0000,0000,0000,!Effect,Text\r\n",
     10000, 250, "",
     "[Script Info]\r\nScriptType: v4.00\r\n[Events]\r\nFormat: Marked, Start, End, Style, "
     "Name, MarginL, MarginR, MarginV, Effect, Text\r\nDialogue: Marked=0, 0:00:01.00, "
     "0:00:02.00,*Default,NTP,0000,0000,0000,!Effect,Text\r\n"},
    {"AssTimesWhereTheFormatPutsThem", SidecarFormat::Ass,
     "[Events]\nFormat: Layer, End, Start, Text\nDialogue: 0,0:00:12.00,0:00:09.00,x\n", 10000, 250,
     "[Events]\nFormat: Layer, End, Start, Text\nDialogue: 0,0:00:10.00,0:00:09.00,x\n",
     "[Events]\nFormat: Layer, End, Start, Text\nDialogue: 0,0:00:02.00,0:00:00.00,x\n"},
    {"MicroDvdFramesShiftByThePartsFirstFrame", SidecarFormat::MicroDvd,
     "{1}{1}23.976\n{24}{48}One\n{230}{250}Spans|two\n{300}{310}{y:i}Three\n", 10010, 240,
     "{1}{1}23.976\n{24}{48}One\n{230}{240}Spans|two\n",
     "{1}{1}23.976\n{0}{10}Spans|two\n{60}{70}{y:i}Three\n", 23.976},
    {"MicroDvdAtARateOfItsOwnByTime", SidecarFormat::MicroDvd,
     "{1}{1}23.976\r\n{230}{250}Spans\r\n", 10000, 250, "{1}{1}23.976\r\n{230}{240}Spans\r\n",
     "{1}{1}23.976\r\n{0}{10}Spans\r\n", 25},
    {"MicroDvdWithoutRateLine", SidecarFormat::MicroDvd, "{0}{10}A\n{300}{320}B\n", 10000, 250,
     "{0}{10}A\n", "{50}{70}B\n", 25},
};

// Without a rate line the movie's 25 frames per second apply: 10 s is frame 250, so {300}{320}
// becomes {50}{70}.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class SidecarText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SidecarText, CutsEachPart) {
    const TextCase& c = GetParam();
    const std::vector<std::string> parts =
        cutSubtitleText(c.format, c.source, cutAt(c.cutMs, c.cutFrame), c.movieRate);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], c.part1);
    EXPECT_EQ(parts[1], c.part2);
}

// Each case name becomes the test's name suffix, so names must stay letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, SidecarText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text's bytes with a byte order mark, by the compiler's own UTF-16.
std::string utf16(std::u16string_view text, bool bigEndian) {
    // The two mark bytes follow from writing 0xFEFF itself in the chosen byte order.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        // A character outside the 16-bit range is already two surrogate units in a u16string, so
        // splitting each unit into bytes is all that is needed.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

TEST(SidecarEncodings, Utf16AndUtf8ByteOrderMarksStay) {
    const std::u16string source =
        u"1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\u00e9 \U0001F600\r\n\r\n2\r\n00:00:11,000 --> "
        u"00:00:12,000\r\nZwei\r\n\r\n";
    const std::u16string part1 =
        u"1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\u00e9 \U0001F600\r\n\r\n";
    const std::u16string part2 = u"1\r\n00:00:01,000 --> 00:00:02,000\r\nZwei\r\n\r\n";
    for (const bool bigEndian : {false, true}) {
        // Both byte orders must come back in their own order, with the emoji's surrogate pair
        // intact.
        const auto parts =
            cutSubtitleText(SidecarFormat::Srt, utf16(source, bigEndian), cutAt(10000));
        EXPECT_EQ(parts[0], utf16(part1, bigEndian)) << bigEndian;
        EXPECT_EQ(parts[1], utf16(part2, bigEndian)) << bigEndian;
    }
    const std::string bom = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark stays in front of the part that keeps it.
    const auto parts = cutSubtitleText(
        SidecarFormat::Srt, bom + "1\n00:00:11,000 --> 00:00:12,000\n\xC3\xA9\n", cutAt(10000));
    EXPECT_EQ(parts[1], bom + "1\n00:00:01,000 --> 00:00:02,000\n\xC3\xA9\n\n");
    // A lone surrogate goes back as it came.
    const std::string lone = utf16(u"1\n00:00:01,000 --> 00:00:02,000\n", false) +
                             std::string("\x00\xD8", 2) + utf16(u"\n\n", false).substr(2);
    // The cue ends before the cut, so part 1 must equal the input byte for byte, including the
    // unpaired 0xD800 unit. The substr drops the second byte order mark.
    EXPECT_EQ(cutSubtitleText(SidecarFormat::Srt, std::string(lone), cutAt(10000))[0], lone);
}

TEST(SidecarVobSub, TimesAndFilePositionsIntoThePartsStretch) {
    const std::string head =
        "# VobSub index file, v7 (do not modify this line!)\nsize: 720x480\n\nid: en, index: 0\n";
    const std::string idx = head +
                            "timestamp: 00:00:01:000, filepos: 000000000\n"
                            "timestamp: 00:00:09:500, filepos: 000000800\n"
                            "timestamp: 00:00:11:250, filepos: 000001000\n";
    // 0x1800 is the .sub's size. The filepos fields are hex: "000001000" is 0x1000, where part 2's
    // data begins.
    const std::vector<VobSubPart> parts = cutVobSub(idx, 0x1800, cutAt(10000));
    ASSERT_EQ(parts.size(), 2u);
    // The 9.5 s entry stays whole in part 1; VobSub entries have only a start time, so nothing is
    // clipped.
    EXPECT_EQ(parts[0].idx, head +
                                "timestamp: 00:00:01:000, filepos: 000000000\n"
                                "timestamp: 00:00:09:500, filepos: 000000800\n");
    EXPECT_EQ(parts[0].subFrom, 0);
    EXPECT_EQ(parts[0].subTo, 0x1000);
    // The 11.25 s entry shifts to 1.25 s, and its position is rebased to 0 in part 2's stretch.
    EXPECT_EQ(parts[1].idx, head + "timestamp: 00:00:01:250, filepos: 000000000\n");
    EXPECT_EQ(parts[1].subFrom, 0x1000);
    // The last part's stretch runs to the end of the .sub.
    EXPECT_EQ(parts[1].subTo, 0x1800);
}

struct RefusedCase {
    const char* name;
    SidecarFormat format;
    std::string bytes;
    // A piece of text that error.what() must contain.
    const char* reason;
};

const RefusedCase kRefused[] = {
    {"SrtWithoutCues", SidecarFormat::Srt, "hello world\n", "no SubRip cue"},
    {"AssWithoutSections", SidecarFormat::Ass, "Dialogue: 0,0:00:01.00,0:00:02.00,x\n",
     "no [Script Info] or [Events] section"},
    {"AssUnreadableTime", SidecarFormat::Ass, "[Events]\nDialogue: 0,zz,0:00:01.00,x\n",
     "in line 2"},
    {"MicroDvdThatIsSubRip", SidecarFormat::MicroDvd, "1\n00:00:01,000 --> 00:00:02,000\n",
     "no MicroDVD cue"},
    {"VobSubDataNamedMicroDvd", SidecarFormat::MicroDvd, std::string("\0\0\1\xBA", 4), "NUL bytes"},
    {"Utf16OddBytes", SidecarFormat::Srt, "\xFF\xFE\x31", "odd number of bytes"},
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class SidecarRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SidecarRefused, SaysWhy) {
    const RefusedCase& c = GetParam();
    try {
        cutSubtitleText(c.format, c.bytes, cutAt(10000));
        // Reached only if nothing was thrown; any exception other than SidecarError escapes the
        // catch and fails the test as well.
        FAIL() << "cut";
    } catch (const SidecarError& error) {
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SidecarRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SidecarVobSub, RefusesAPositionBeyondTheSub) {
    // Position 0x2000 lies past the 0x800-byte .sub.
    EXPECT_THROW(cutVobSub("timestamp: 00:00:01:000, filepos: 000002000\n", 0x800, cutAt(10000)),
                 SidecarError);
}

TEST(Sidecars, FoundBesideTheMovieByItsStem) {
    TempDir dir;
    // The list has near misses: another stem, "moviex", a .txt, files already named like parts, an
    // .idx with no .sub, and extensions in capitals.
    for (const char* name :
         {"movie.avi", "movie.srt", "movie.en.srt", "movie.ASS", "movie.part1.srt",
          "movie.part02.en.srt", "other.srt", "movie.idx", "movie.sub", "movie.fr.sub",
          "movie.de.idx", "movie.txt", "moviex.srt", "movie.it.IDX", "movie.it.sub"})
        dir.write(name, "x");
    const SidecarSearch search = findSidecars(dir.path("movie.avi"));
    std::vector<std::string> found;
    for (const Sidecar& sidecar : search.sidecars)
        found.push_back(sidecar.suffix + ":" + std::to_string(static_cast<int>(sidecar.format)) +
                        (sidecar.subPath.empty() ? "" : "+sub"));
    // Matching ignores the extension's case, and the list comes out in byte order of the suffixes.
    // A .sub with no .idx beside it gets format 2; an .idx with its .sub gets 3 and the .sub's
    // path.
    EXPECT_EQ(found, (std::vector<std::string>{".ASS:1", ".en.srt:0", ".fr.sub:2", ".idx:3+sub",
                                               ".it.IDX:3+sub", ".srt:0"}));
    ASSERT_EQ(search.warnings.size(), 1u);
    EXPECT_NE(search.warnings[0].find("movie.de.idx: a VobSub .idx without its .sub"),
              std::string::npos);
}

TEST(Sidecars, NamedFilesKeepWhatFollowsTheStem) {
    TempDir dir;
    dir.write("movie.mkv", "x");
    const std::string own = dir.write("movie.en.srt", "x");
    const std::string other = dir.write("Film Deutsch.srt", "x");
    const std::string vobSub = dir.write("subs.sub", "x");
    dir.write("subs.idx", "x");
    // Files named after the movie keep what follows its stem; other names keep only their
    // extension. A .sub is listed through its .idx.
    const SidecarSearch search =
        namedSidecars({own, other, vobSub, dir.path("gone.srt"), dir.write("notes.txt", "x")},
                      dir.path("movie.mkv"));
    std::vector<std::string> suffixes;
    for (const Sidecar& sidecar : search.sidecars) suffixes.push_back(sidecar.suffix);
    // The second .srt would take the first's part names.
    EXPECT_EQ(suffixes, (std::vector<std::string>{".en.srt", ".srt", ".idx"}));
    // The missing file and the .txt produce the two warnings, and neither becomes a sidecar.
    EXPECT_EQ(search.warnings.size(), 2u);
}

TEST(Sidecars, CutIntoFilesNamedAfterThePartsAndUnreadableOnesLeftAlone) {
    TempDir dir;
    dir.write("movie.en.srt", "1\n00:00:01,000 --> 00:00:12,000\nA\n");
    dir.write("movie.ass", "no sections\n");
    dir.write("movie.idx", "id: en, index: 0\ntimestamp: 00:00:11:000, filepos: 000000004\n");
    dir.write("movie.sub", "abcdefgh");
    const SidecarSearch search = findSidecars(dir.path("movie.avi"));
    // The two part names decide the output names: "movie.part1.avi" plus the sidecar's suffix
    // ".en.srt" gives "movie.part1.en.srt".
    const SidecarParts parts = cutSidecars(
        search.sidecars, {dir.path("out/movie.part1.avi"), dir.path("out/movie.part2.avi")},
        cutAt(10000, 250), 25);
    std::vector<std::string> names;
    for (const SidecarFile& file : parts.files)
        names.push_back(std::to_string(file.part) + " " +
                        std::filesystem::path(file.path).filename().string() + " " +
                        file.bytes.substr(0, 4));
    // The 1–12 s cue spans the cut, so it lands in both parts. The VobSub entry at 11 s lands only
    // in part 2, whose .sub is the data from filepos 4 onward, "efgh". File part numbers count
    // from 0.
    EXPECT_EQ(names,
              (std::vector<std::string>{"0 movie.part1.en.srt 1\n00", "1 movie.part2.en.srt 1\n00",
                                        "1 movie.part2.idx id: ", "1 movie.part2.sub efgh"}));
    // The unreadable .ass produces a warning and no files, and the other sidecars are still cut.
    ASSERT_EQ(parts.warnings.size(), 1u);
    EXPECT_NE(parts.warnings[0].find("movie.ass: no [Script Info]"), std::string::npos);
}

}  // namespace
}  // namespace splicor::subtitles
