// Every track of the source in every part: a Matroska file that mkvmerge lays out with a subtitle
// track, chapters, an attachment, languages and names (it crashed the writer once), checked with
// mkvmerge -J and ffprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

std::string quote(const std::string& text) { return "'" + text + "'"; }

bool haveMkvToolNix() { return testing::commandOutput("mkvmerge --version") != ""; }

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// 20 s of H.264 (a key frame every 2 s) and AAC remuxed by mkvmerge with two subtitles (at 1 s
// and 12 s), chapters at 0 and 10 s and a small attachment.
std::string mkvmergeMovie(const TempDir& dir) {
    const std::string base = dir.path("base.mkv");
    const std::string movie = dir.path("film.mkv");
    writeText(dir.path("subs.srt"),
              "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:12,000 --> 00:00:14,000\n"
              "World\n");
    writeText(dir.path("chapters.txt"),
              "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Opening\nCHAPTER02=00:00:10.000\n"
              "CHAPTER02NAME=Second\n");
    writeText(dir.path("notes.txt"), "attached notes\n");
    const testing::CommandRun made = testing::runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -g 50 -c:a aac -shortest " +
            quote(base) + " && mkvmerge -q -o " + quote(movie) +
            " --language 0:eng --track-name 0:Picture --language 1:ger --track-name 1:Sound " +
            quote(base) + " --language 0:fre --track-name 0:Words " + quote(dir.path("subs.srt")) +
            " --chapters " + quote(dir.path("chapters.txt")) +
            " --attachment-mime-type text/plain --attach-file " + quote(dir.path("notes.txt")),
        dir.path("make.txt"));
    return made.exitCode == 0 ? movie : "";
}

struct TrackSeen {
    std::string type, language, name;
    bool operator==(const TrackSeen&) const = default;
};

TEST(CliTracks, MatroskaPartsKeepSubtitlesChaptersAttachmentsAndNames) {
    if (!testing::haveFfmpeg() || !haveMkvToolNix())
        GTEST_SKIP() << "ffmpeg and mkvmerge are needed";
    TempDir dir;
    const std::string movie = mkvmergeMovie(dir);
    ASSERT_FALSE(movie.empty());
    const testing::CommandRun run = testing::runCommand(
        std::string(SPLICOR_CLI) + " --json --parts 2 --write " + quote(movie),
        dir.path("stderr.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["parts"].size(), 2u);

    const std::vector<TrackSeen> tracks = {
        {"video", "eng", "Picture"}, {"audio", "ger", "Sound"}, {"subtitles", "fre", "Words"}};
    const std::vector<std::string> chapters[] = {{"Opening"}, {"Second"}};
    const std::string subtitles[] = {"Hello", "World"};
    for (size_t i = 0; i < 2; ++i) {
        const auto& part = json["parts"][i];
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        // The plan reserves room for what the part carries beside its packets: above, never.
        EXPECT_LE(part["bytes"].get<int64_t>(), part["predicted_bytes"].get<int64_t>());

        const auto info = nlohmann::json::parse(testing::commandOutput("mkvmerge -J " + quote(path)));
        EXPECT_TRUE(info["errors"].empty()) << info["errors"];
        std::vector<TrackSeen> seen;
        for (const auto& track : info["tracks"])
            seen.push_back({track["type"], track["properties"].value("language", ""),
                            track["properties"].value("track_name", "")});
        EXPECT_EQ(seen, tracks);
        ASSERT_EQ(info["attachments"].size(), 1u);
        EXPECT_EQ(info["attachments"][0]["file_name"], "notes.txt");
        EXPECT_EQ(info["attachments"][0]["size"], 15);

        // Each chapter in the part that shows it, timed from the part's start.
        const std::string chapterXml = testing::commandOutput("mkvextract " + quote(path) +
                                                              " chapters -");
        for (const std::string& name : {std::string("Opening"), std::string("Second")}) {
            const bool expected = name == chapters[i][0];
            EXPECT_EQ(chapterXml.find("<ChapterString>" + name) != std::string::npos, expected)
                << chapterXml;
        }
        EXPECT_NE(chapterXml.find("<ChapterTimeStart>00:00:00.000000000"), std::string::npos);

        // The subtitle shown in the part's time goes with it, at its time in the part.
        const std::string text = testing::commandOutput(
            "ffmpeg -v error -i " + quote(path) + " -map 0:s -f srt -");
        EXPECT_NE(text.find(subtitles[i]), std::string::npos) << text;
        EXPECT_EQ(text.find(subtitles[1 - i]), std::string::npos) << text;
        EXPECT_EQ(testing::commandOutput("ffmpeg -v error -i " + quote(path) + " -f null - 2>&1"),
                  "");
    }
    // The second subtitle (12 s) plays 12 s less the cut's time into part 2.
    const std::string second = testing::commandOutput(
        "ffmpeg -v error -i " + quote(json["parts"][1]["file"].get<std::string>()) +
        " -map 0:s -f srt -");
    EXPECT_NE(second.find("00:00:01,9"), std::string::npos) << second;
}

}  // namespace
}  // namespace splicor
