// Chapters in the Matroska copy's parts: nested atoms and several editions clipped to each part's
// time and shifted to its start, as mkvextract reads them back, with the parts still exactly
// their predicted size.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "media/PartWriter.h"
#include "media/matroska/MatroskaCopy.h"
#include "media/matroska/MatroskaFiles.h"
#include "support/TempDir.h"

namespace splicor::media {
namespace {

// Two editions (the second ordered), nested atoms two deep, a hidden atom, two languages.
constexpr const char* kChaptersXml = R"(<?xml version="1.0"?>
<Chapters>
 <EditionEntry><EditionUID>1111</EditionUID><EditionFlagDefault>1</EditionFlagDefault>
  <ChapterAtom><ChapterUID>11</ChapterUID>
   <ChapterTimeStart>00:00:00.000</ChapterTimeStart><ChapterTimeEnd>00:00:05.000</ChapterTimeEnd>
   <ChapterDisplay><ChapterString>Act one</ChapterString><ChapterLanguage>eng</ChapterLanguage></ChapterDisplay>
   <ChapterDisplay><ChapterString>Erster Akt</ChapterString><ChapterLanguage>ger</ChapterLanguage></ChapterDisplay>
   <ChapterAtom><ChapterUID>111</ChapterUID>
    <ChapterTimeStart>00:00:01.000</ChapterTimeStart><ChapterTimeEnd>00:00:03.000</ChapterTimeEnd>
    <ChapterDisplay><ChapterString>Scene A</ChapterString></ChapterDisplay></ChapterAtom>
   <ChapterAtom><ChapterUID>112</ChapterUID>
    <ChapterTimeStart>00:00:03.000</ChapterTimeStart><ChapterTimeEnd>00:00:05.000</ChapterTimeEnd>
    <ChapterDisplay><ChapterString>Scene B</ChapterString></ChapterDisplay>
    <ChapterAtom><ChapterUID>1121</ChapterUID>
     <ChapterTimeStart>00:00:04.500</ChapterTimeStart><ChapterTimeEnd>00:00:05.000</ChapterTimeEnd>
     <ChapterDisplay><ChapterString>Shot</ChapterString></ChapterDisplay></ChapterAtom>
   </ChapterAtom>
  </ChapterAtom>
  <ChapterAtom><ChapterUID>12</ChapterUID>
   <ChapterTimeStart>00:00:05.000</ChapterTimeStart><ChapterTimeEnd>00:00:10.000</ChapterTimeEnd>
   <ChapterDisplay><ChapterString>Act two</ChapterString></ChapterDisplay>
   <ChapterAtom><ChapterUID>121</ChapterUID><ChapterFlagHidden>1</ChapterFlagHidden>
    <ChapterTimeStart>00:00:07.500</ChapterTimeStart><ChapterTimeEnd>00:00:09.000</ChapterTimeEnd>
    <ChapterDisplay><ChapterString>Scene C</ChapterString></ChapterDisplay></ChapterAtom>
  </ChapterAtom>
 </EditionEntry>
 <EditionEntry><EditionUID>2222</EditionUID><EditionFlagOrdered>1</EditionFlagOrdered>
  <ChapterAtom><ChapterUID>21</ChapterUID>
   <ChapterTimeStart>00:00:06.000</ChapterTimeStart><ChapterTimeEnd>00:00:09.000</ChapterTimeEnd>
   <ChapterDisplay><ChapterString>Cut</ChapterString></ChapterDisplay></ChapterAtom>
 </EditionEntry>
</Chapters>
)";

// mkvextract's chapters in short: "E<uid>[...]" per edition, "<uid>(start-end)" per atom with
// its nested atoms in braces, times in milliseconds.
std::string chapterOutline(const std::string& path) {
    // mkvextract writes the chapters as XML to stdout ("-"); the outline is built from that text
    // alone, so any tag it doesn't name is ignored.
    const std::string xml = testing::commandOutput("mkvextract '" + path + "' chapters -");
    std::string outline;
    // Each pass takes one tag: the name between '<' and '>' and the text up to the next '<'.
    // Closing tags keep their leading '/', and an unclosed '<' ends the scan.
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at)) {
        const size_t close = xml.find('>', at);
        if (close == std::string::npos) break;
        const std::string tag = xml.substr(at + 1, close - at - 1);
        // When no '<' follows, the length wraps to a huge value and substr clamps it to the rest
        // of the string.
        const std::string text = xml.substr(close + 1, xml.find('<', close) - close - 1);
        // Moving past '>' before the loop's find keeps the next search from landing on the same
        // '<'.
        at = close + 1;
        // The edition's UID follows, so "<EditionEntry><EditionUID>1111" gives "E1111[" and its
        // closing tag gives "]".
        if (tag == "EditionEntry" || tag == "/EditionEntry") outline += tag[0] == '/' ? "]" : "E";
        if (tag == "ChapterAtom" || tag == "/ChapterAtom") outline += tag[0] == '/' ? "}" : "{";
        if (tag == "EditionUID") outline += text + "[";
        // ChapterUID comes right after its atom's "{", giving "{11".
        if (tag == "ChapterUID") outline += text;
        if (tag == "ChapterTimeStart" || tag == "ChapterTimeEnd") {
            long hours = 0, minutes = 0, seconds = 0, millis = 0;  // HH:MM:SS.nnnnnnnnn
            // "%3ld" reads at most three fraction digits, so "00:00:04.500000000" yields millis
            // 500 and the other digits are dropped.
            if (std::sscanf(text.c_str(), "%ld:%ld:%ld.%3ld", &hours, &minutes, &seconds,
                            &millis) != 4)
                return "unreadable time " + text;
            // For example, 00:01:02.250 gives ((0*60+1)*60+2)*1000+250 = 62250.
            const long ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + millis;
            // A start of 4.5 s and an end of 5 s together append "(4500-5000)".
            outline += (tag == "ChapterTimeStart" ? "(" : "-") + std::to_string(ms) +
                       (tag == "ChapterTimeEnd" ? ")" : "");
        }
    }
    return outline;
}

TEST(MatroskaChapters, NestedAndEditionsClippedToEachPart) {
    testing::TempDir dir;
    // The test is skipped rather than failed when haveTool reports mkvmerge unavailable in the
    // temp directory.
    if (!testing::matroska::haveTool("mkvmerge", dir.path("")))
        GTEST_SKIP() << "mkvmerge and ffmpeg are needed";
    // The XML is written first because the mkvmerge step below reads chapters.xml from the same
    // directory.
    std::ofstream(dir.path("chapters.xml")) << kChaptersXml;
    // No B-frames: the first frame is at 0 and each key frame at its second.
    const testing::CommandRun made = testing::runCommand(
        "cd '" + dir.path("") +
            "' && ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 10 -c:v libx264 -bf 0 -g 25 -preset "
            "veryfast -c:a aac base.mkv && mkvmerge -q -o film.mkv --chapters chapters.xml "
            "base.mkv",
        dir.path("make.err"));
    // The command makes 10 s of test video and tone in base.mkv, then muxes it with the chapters
    // into film.mkv.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string path = dir.path("film.mkv");
    // The source's chapters must read back intact first, so any difference in a part comes from
    // writeParts.
    ASSERT_EQ(chapterOutline(path),
              "E1111[{11(0-5000){111(1000-3000)}{112(3000-5000){1121(4500-5000)}}}"
              "{12(5000-10000){121(7500-9000)}}]E2222[{21(6000-9000)}]");

    const std::string out = dir.path("parts");
    std::filesystem::create_directory(out);
    // writeParts adds its reasons for not using the Matroska copy here; staying empty means it
    // wasn't declined.
    std::string declined;
    // Cuts at 4 s and 7 s.
    const std::vector<WrittenPart> parts =
        writeParts(path, {100, 175}, out, "part", false, nullptr, {}, &declined);
    // Two cuts at 25 fps (frames 100 and 175 are 4 s and 7 s) give three parts: 0–4 s, 4–7 s and
    // 7–10 s.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(declined, "");
    // In the middle part, atom 12 (5000–10000) is clipped to 7000 and shifted by 4000 to give
    // 1000–3000. Atom 121 starts at 7500, past that part's end, so it is absent.
    const std::string expected[] = {
        // A nested atom that starts in the next part is left out, its parent clipped.
        "E1111[{11(0-4000){111(1000-3000)}{112(3000-4000)}}]",
        // The atom running into the part starts at 0; the ordered edition shows from here.
        "E1111[{11(0-1000){112(0-1000){1121(500-1000)}}}{12(1000-3000)}]E2222[{21(2000-3000)}]",
        "E1111[{12(0-3000){121(500-2000)}}]E2222[{21(0-2000)}]",
    };
    const SourceFile file(path);
    // The source is read again only to build PartSizes; declined now receives readSource's reason
    // if it fails.
    const std::optional<matroska::Source> source = matroska::readSource(file, declined);
    ASSERT_TRUE(source) << declined;
    const matroska::PartSizes sizes(*source);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i].path);
        EXPECT_EQ(parts[i].writer, "matroska-copy");
        EXPECT_EQ(chapterOutline(parts[i].path), expected[i]);
        // Each part's size on disk must equal the prediction for its frame range [firstFrame,
        // firstFrame + frames).
        EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(parts[i].path)),
                  sizes.bytes(static_cast<uint32_t>(parts[i].firstFrame),
                              static_cast<uint32_t>(parts[i].firstFrame + parts[i].frames)));
        // Flags, languages and names are the source's.
        const std::string xml =
            testing::commandOutput("mkvextract '" + parts[i].path + "' chapters -");
        // Only the first two parts overlap atom 11, which holds the German display; only the last
        // overlaps hidden atom 121.
        if (i < 2) {
            EXPECT_NE(xml.find("<ChapterString>Erster Akt</ChapterString>"), std::string::npos);
            EXPECT_NE(xml.find("<ChapterLanguage>ger</ChapterLanguage>"), std::string::npos);
        } else {
            EXPECT_NE(xml.find("<ChapterFlagHidden>1</ChapterFlagHidden>"), std::string::npos);
            EXPECT_NE(xml.find("<EditionFlagOrdered>1</EditionFlagOrdered>"), std::string::npos);
        }
        // mkvmerge -J prints JSON; grep -c counting exactly one line with an empty "errors" array
        // means mkvmerge found no errors.
        EXPECT_EQ(testing::commandOutput("mkvmerge -J '" + parts[i].path +
                                         "' | grep -c '\"errors\": \\[\\]'"),
                  "1\n");
        // With -v error and stderr merged, empty output means ffmpeg decoded the whole part with
        // no errors.
        EXPECT_EQ(
            testing::commandOutput("ffmpeg -v error -i '" + parts[i].path + "' -f null - 2>&1"),
            "");
    }
}

}  // namespace
}  // namespace splicor::media
