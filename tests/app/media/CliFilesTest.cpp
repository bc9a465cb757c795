// splicor-cli over several files, its cut times and cut lists, and its text report, through the
// real binary on clips ffmpeg writes in the run; mkvmerge and ffprobe check the cut lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::ProbePacket;
using testing::TempDir;

std::string quote(const std::string& text) { return "'" + text + "'"; }

// Runs the binary in dir, so that the report shows short names.
testing::CommandRun runCliIn(const TempDir& dir, const std::string& arguments) {
    return testing::runCommand(
        "cd " + quote(dir.path("")) + " && " + std::string(SPLICOR_CLI) + " " + arguments,
        dir.path("stderr.txt"));
}

using testing::filesIn;

using testing::linesOf;

// The clip of standardClips()[index], copied into dir as name.
std::string clipIn(const TempDir& dir, size_t index, const std::string& name) {
    const std::string clip = testing::sharedClip(testing::standardClips()[index]);
    if (clip.empty()) return "";
    std::filesystem::copy_file(clip, dir.path(name));
    return dir.path(name);
}

class CliFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    TempDir m_dir;
};

TEST_F(CliFiles, ThreeFilesOneBrokenGiveJsonLinesAndExitTwo) {
    ASSERT_FALSE(clipIn(m_dir, 0, "first.avi").empty());
    ASSERT_FALSE(clipIn(m_dir, 2, "third.mkv").empty());
    {
        std::ofstream broken(m_dir.path("second.mkv"));
        broken << "no movie here";
    }
    const testing::CommandRun run =
        runCliIn(m_dir, "--json --write --parts 2 first.avi second.mkv third.mkv");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("splicor-cli: second.mkv: cannot read the file"), std::string::npos)
        << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const auto first = nlohmann::json::parse(lines[0]);
    const auto second = nlohmann::json::parse(lines[1]);
    const auto third = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(first["file"], "first.avi");
    EXPECT_FALSE(first.contains("error"));
    EXPECT_EQ(first["parts"].size(), 2u);
    EXPECT_EQ(second, (nlohmann::json{{"file", "second.mkv"},
                                      {"error", second["error"].get<std::string>()}}));
    EXPECT_NE(second["error"].get<std::string>().find("cannot read the file"), std::string::npos);
    EXPECT_EQ(third["file"], "third.mkv");
    EXPECT_EQ(third["parts"].size(), 2u);
    EXPECT_EQ(
        filesIn(m_dir.path("")),
        (std::vector<std::string>{"first.avi", "first.part1.avi", "first.part2.avi", "second.mkv",
                                  "third.mkv", "third.part1.mkv", "third.part2.mkv"}));
    for (const std::string part : {"first.part2.avi", "third.part1.mkv"})
        EXPECT_EQ(testing::decodeErrors(m_dir.path(part)), "") << part;

    // Planned three at once: the same lines in the same order.
    const testing::CommandRun plain =
        runCliIn(m_dir, "--json --parts 2 first.avi second.mkv third.mkv");
    const testing::CommandRun jobs =
        runCliIn(m_dir, "--json --jobs 3 --parts 2 first.avi second.mkv third.mkv");
    EXPECT_EQ(jobs.exitCode, 2);
    EXPECT_EQ(jobs.out, plain.out);
    EXPECT_EQ(linesOf(jobs.out).size(), 3u);

    // The text report: a block per file, the failed one with its reason.
    const testing::CommandRun text = runCliIn(m_dir, "--parts 2 first.avi second.mkv third.mkv");
    EXPECT_EQ(text.exitCode, 2);
    std::vector<std::string> inputs;
    for (const std::string& line : linesOf(text.out))
        if (line.rfind("Input File", 0) == 0) inputs.push_back(line.substr(28));
    EXPECT_EQ(inputs, (std::vector<std::string>{"first.avi", "second.mkv", "third.mkv"}));
    EXPECT_NE(text.out.find("\nError                       cannot read the file"),
              std::string::npos)
        << text.out;
}

// A 23.976 fps AVI: the times are the cut frames ÷ the frame rate the plan uses, and within half a
// frame of the key frames' timestamps as ffprobe reads them.
TEST_F(CliFiles, CutTimesAreFramesOverTheFrameRate) {
    const std::string movie = clipIn(m_dir, 1, "film.avi");
    ASSERT_FALSE(movie.empty());
    const testing::CommandRun run = runCliIn(m_dir, "--json --parts 4 film.avi");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const double rate = json["frame_rate"];
    EXPECT_NEAR(rate, 24000.0 / 1001, 0.001);
    const auto cuts = json["key_frame_cuts"].get<std::vector<uint32_t>>();
    const auto times = json["key_frame_cut_times"].get<std::vector<double>>();
    ASSERT_EQ(cuts.size(), 3u);
    ASSERT_EQ(times.size(), cuts.size());
    EXPECT_EQ(json["cut_times"], nlohmann::json::array());  // the CD plan has no cut
    // In AVI a video packet's timestamp is its frame number in the stream's 1001/24000 base.
    std::vector<int64_t> keyFrames;
    for (const ProbePacket& p : testing::probePackets(movie))
        if (p.video && p.key) keyFrames.push_back(p.dts);
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(cuts[i]);
        EXPECT_EQ(times[i], cuts[i] / rate);
        EXPECT_NE(std::find(keyFrames.begin(), keyFrames.end(), cuts[i]), keyFrames.end());
        EXPECT_NEAR(times[i], cuts[i] * 1001.0 / 24000, 0.5 / rate);
    }
    const testing::CommandRun text = runCliIn(m_dir, "--parts 4 film.avi");
    char expected[32];
    std::snprintf(expected, sizeof expected, "0:00:%02d.%03d", static_cast<int>(times[0]),
                  static_cast<int>(std::lround(times[0] * 1000)) % 1000);
    EXPECT_NE(text.out.find("Key-frame cut times         " + std::string(expected)),
              std::string::npos)
        << text.out;
}

// The first video frame of pieces 2 … n that mkvmerge cuts the movie into by a cut list.
std::vector<int64_t> mkvmergePieceStarts(const TempDir& dir, const std::string& movie,
                                         const std::string& list, int pieces) {
    const std::string out = dir.path("split.mkv");
    if (std::system(("mkvmerge -q -o " + quote(out) + " " + list + " " + quote(movie)).c_str()) >
        256)  // 1: warnings only
        return {};
    std::vector<int64_t> starts;
    int64_t frames = 0;
    for (int piece = 1; piece <= pieces; ++piece) {
        const std::string number = std::to_string(piece);
        const std::string path = dir.path("split-" + std::string(3 - number.size(), '0') + number +
                                          ".mkv");
        if (!std::filesystem::exists(path)) return {};
        if (piece > 1) starts.push_back(frames);
        for (const ProbePacket& p : testing::probePackets(path)) frames += p.video;
        std::filesystem::remove(path);
    }
    return starts;
}

// The pieces mkvmerge cuts by the list start at Splicor's key-frame cuts.
TEST_F(CliFiles, MkvmergeSplitsWhereSplicorCuts) {
    if (std::system("mkvmerge --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mkvmerge";
    for (const size_t clip : {0u, 2u}) {
        const std::string name = clip == 0 ? "movie.avi" : "movie.mkv";
        const std::string movie = clipIn(m_dir, clip, name);
        ASSERT_FALSE(movie.empty());
        SCOPED_TRACE(name);
        const testing::CommandRun plan = runCliIn(m_dir, "--json --parts 3 " + name);
        ASSERT_EQ(plan.exitCode, 0) << plan.err;
        const auto cuts =
            nlohmann::json::parse(plan.out)["key_frame_cuts"].get<std::vector<int64_t>>();
        ASSERT_EQ(cuts.size(), 2u);
        const testing::CommandRun list = runCliIn(m_dir, "--parts 3 --cut-list mkvmerge " + name);
        ASSERT_EQ(list.exitCode, 0) << list.err;
        ASSERT_EQ(list.out.rfind("--split timestamps:", 0), 0u) << list.out;
        ASSERT_EQ(list.out.back(), '\n');
        std::vector<int64_t> starts =
            mkvmergePieceStarts(m_dir, movie, list.out.substr(0, list.out.size() - 1), 3);
        ASSERT_EQ(starts.size(), 2u);
        // An AVI's leading empty chunk is a frame to Splicor and no packet to mkvmerge.
        const int64_t skipped = clip == 0 ? cuts[0] - starts[0] : 0;
        EXPECT_LE(skipped, 1);
        for (int64_t& start : starts) start += skipped;
        EXPECT_EQ(starts, cuts);
    }
}

// A movie whose rate changes (25 fps for 60 frames, then 10 fps, with B-frames): its cut times are
// its own timestamps, not frame ÷ rate, in the JSON and the csv list, and mkvmerge splits by the
// list at the same frames.
TEST_F(CliFiles, VariableRateCutTimesAreTheMoviesTimestamps) {
    const std::string movie = m_dir.path("vfr.mkv");
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=8 "
                           "-vf \"setpts='if(lt(N,60),N,60+(N-60)*2.5)/25/TB'\" "
                           "-fps_mode passthrough -c:v libx264 -preset ultrafast -g 12 "
                           "-keyint_min 12 -sc_threshold 0 " +
                           quote(movie))
                              .c_str()),
              0);
    // Each video packet's presentation time, in decode order: the frames as Splicor numbers them.
    const testing::CommandRun probe = testing::runCommand(
        "ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 " +
            quote(movie),
        m_dir.path("probe.txt"));
    std::vector<double> pts;
    for (const std::string& line : linesOf(probe.out)) pts.push_back(std::stod(line));
    ASSERT_EQ(pts.size(), 200u);
    const double first = *std::min_element(pts.begin(), pts.end());

    const testing::CommandRun run = runCliIn(m_dir, "--json --parts 3 vfr.mkv");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const auto cuts = json["key_frame_cuts"].get<std::vector<uint32_t>>();
    const auto times = json["key_frame_cut_times"].get<std::vector<double>>();
    ASSERT_EQ(cuts.size(), 2u);
    ASSERT_EQ(times.size(), 2u);
    const double rate = json["frame_rate"];
    bool beyondFrameOverRate = false;
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(cuts[i]);
        EXPECT_NEAR(times[i], pts[cuts[i]] - first, 1e-6);
        beyondFrameOverRate = beyondFrameOverRate || std::fabs(times[i] - cuts[i] / rate) > 1;
    }
    EXPECT_TRUE(beyondFrameOverRate) << "the clip must show the difference";

    const testing::CommandRun csv = runCliIn(m_dir, "--parts 3 --cut-list csv vfr.mkv");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::vector<std::string> rows = linesOf(csv.out);
    ASSERT_EQ(rows.size(), 4u) << csv.out;
    char start[32];
    std::snprintf(start, sizeof start, ",%.6f,", times[0]);
    EXPECT_NE(rows[2].find(start), std::string::npos) << rows[2];

    if (std::system("mkvmerge --version >/dev/null 2>&1") != 0) return;
    const testing::CommandRun list = runCliIn(m_dir, "--parts 3 --cut-list mkvmerge vfr.mkv");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::vector<int64_t> starts =
        mkvmergePieceStarts(m_dir, movie, list.out.substr(0, list.out.size() - 1), 3);
    EXPECT_EQ(starts, std::vector<int64_t>(cuts.begin(), cuts.end()));
}

// Twelve parts are numbered part01 ... part12, and the report of them fits 80 columns.
TEST_F(CliFiles, TwelvePartsArePaddedAndTheReportFitsEightyColumns) {
    ASSERT_FALSE(clipIn(m_dir, 0, "movie.avi").empty());
    const testing::CommandRun run = runCliIn(m_dir, "--write --parts 12 movie.avi");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected{"movie.avi"};
    for (int i = 1; i <= 12; ++i)
        expected.push_back("movie.part" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                           ".avi");
    EXPECT_EQ(filesIn(m_dir.path("")), expected);
    for (const std::string& line : linesOf(run.out)) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(run.out.find("Part 12                     ./movie.part12.avi: "), std::string::npos)
        << run.out;

    // A part size: the capacity once for all parts, bytes grouped.
    const testing::CommandRun sized = runCliIn(m_dir, "--part-size 40K movie.avi");
    ASSERT_EQ(sized.exitCode, 0) << sized.err;
    for (const std::string& line : linesOf(sized.out)) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(sized.out.find("Part capacity [bytes]       40,960 each\n"), std::string::npos)
        << sized.out;
    EXPECT_NE(sized.out.find("MB AVI Data"), std::string::npos);

    ASSERT_FALSE(clipIn(m_dir, 2, "movie.mkv").empty());
    const testing::CommandRun mkv = runCliIn(m_dir, "movie.mkv");
    ASSERT_EQ(mkv.exitCode, 0) << mkv.err;
    EXPECT_NE(mkv.out.find("MB Movie Data"), std::string::npos) << mkv.out;
    EXPECT_NE(mkv.out.find("Movie Bitrate [kbps]"), std::string::npos) << mkv.out;
    EXPECT_EQ(mkv.out.find("AVI"), std::string::npos) << mkv.out;
}

// A plan of one part writes nothing (the file itself would be its copy) and says so.
TEST_F(CliFiles, OnePartIsNotWritten) {
    ASSERT_FALSE(clipIn(m_dir, 2, "movie.mkv").empty());
    const testing::CommandRun run = runCliIn(m_dir, "--json --write --parts 1 movie.mkv");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("the key-frame plan has one part"), std::string::npos) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["parts"], nlohmann::json::array());
    EXPECT_EQ(filesIn(m_dir.path("")), std::vector<std::string>{"movie.mkv"});
}

// With several files, one movie's part names may be another input: that input is kept, the
// movie is not written, and the other files go on.
TEST_F(CliFiles, APartThatIsAnotherInputIsRefusedEvenWithForce) {
    ASSERT_FALSE(clipIn(m_dir, 2, "film.mkv").empty());
    ASSERT_FALSE(clipIn(m_dir, 2, "film.part2.mkv").empty());
    const testing::CommandRun run =
        runCliIn(m_dir, "--json --write --force --parts 2 film.mkv film.part2.mkv");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("part2.mkv is film.part2.mkv, a file this run reads"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(testing::commandOutput("cksum < " + quote(m_dir.path("film.part2.mkv"))),
              testing::commandOutput("cksum < " + quote(m_dir.path("film.mkv"))));
    // The second input was read and written as usual.
    EXPECT_EQ(filesIn(m_dir.path("")),
              (std::vector<std::string>{"film.mkv", "film.part2.mkv", "film.part2.part1.mkv",
                                        "film.part2.part2.mkv"}));
}

// Below one stretch between key frames: the message names the largest stretch and the smallest
// part size that fits, and that size does fit.
TEST_F(CliFiles, APartSizeBelowOneStretchNamesTheSmallestThatFits) {
    ASSERT_FALSE(clipIn(m_dir, 0, "movie.avi").empty());
    const testing::CommandRun small = runCliIn(m_dir, "--json --part-size 20K movie.avi");
    ASSERT_EQ(small.exitCode, 0) << small.err;
    const std::string marker = "the smallest part size that fits is ";
    const size_t at = small.err.find(marker);
    ASSERT_NE(at, std::string::npos) << small.err;
    EXPECT_NE(small.err.find("the largest stretch between two key frames, frames "),
              std::string::npos)
        << small.err;
    EXPECT_NE(small.err.find("25 frames, 0:00:"), std::string::npos) << small.err;
    std::string digits;
    for (size_t i = at + marker.size(); i < small.err.size() && small.err[i] != ' '; ++i)
        if (small.err[i] != ',') digits += small.err[i];
    const int64_t smallest = std::stoll(digits);
    EXPECT_GT(smallest, 20 * 1024);

    const testing::CommandRun fits =
        runCliIn(m_dir, "--json --part-size " + std::to_string(smallest) + " movie.avi");
    ASSERT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_TRUE(nlohmann::json::parse(fits.out)["key_frame_cuts"].is_array()) << fits.err;
    const testing::CommandRun below =
        runCliIn(m_dir, "--json --part-size " + std::to_string(smallest - 1) + " movie.avi");
    EXPECT_TRUE(nlohmann::json::parse(below.out)["key_frame_cuts"].is_null());
}

// The CSV list: a row per part, frames and bytes as the JSON plan has them; the ffmpeg list's
// commands, run, give parts of the same frames.
TEST_F(CliFiles, CsvAndFfmpegListsFollowThePlan) {
    ASSERT_FALSE(clipIn(m_dir, 2, "movie.mkv").empty());
    const auto json = nlohmann::json::parse(runCliIn(m_dir, "--json --parts 3 movie.mkv").out);
    const testing::CommandRun csv = runCliIn(m_dir, "--parts 3 --cut-list csv movie.mkv");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::vector<std::string> rows = linesOf(csv.out);
    ASSERT_EQ(rows.size(), 4u) << csv.out;
    EXPECT_EQ(rows[0], "part,first_frame,last_frame,start,end,bytes");
    const auto cuts = json["key_frame_cuts"].get<std::vector<int64_t>>();
    const auto bytes = json["predicted_part_bytes"].get<std::vector<int64_t>>();
    const int64_t frames = json["frame_count"];
    for (size_t part = 0; part < 3; ++part) {
        const int64_t first = part == 0 ? 0 : cuts[part - 1];
        const int64_t last = part < 2 ? cuts[part] - 1 : frames - 1;
        char row[160];
        std::snprintf(row, sizeof row, "%zu,%lld,%lld,%.6f,%.6f,%lld", part + 1,
                      static_cast<long long>(first), static_cast<long long>(last), first / 25.0,
                      (last + 1) / 25.0, static_cast<long long>(bytes[part]));
        EXPECT_EQ(rows[part + 1], row);
    }

    const testing::CommandRun commands = runCliIn(m_dir, "--parts 3 --cut-list ffmpeg movie.mkv");
    ASSERT_EQ(commands.exitCode, 0) << commands.err;
    std::vector<int64_t> partFrames;
    for (const std::string& line : linesOf(commands.out)) {
        ASSERT_EQ(line.rfind("ffmpeg ", 0), 0u) << line;
        ASSERT_EQ(std::system(("cd " + quote(m_dir.path("")) + " && " + line.substr(0, 7) +
                               "-nostdin -v error " + line.substr(7))
                                  .c_str()),
                  0)
            << line;
    }
    for (const std::string part : {"movie.part1.mkv", "movie.part2.mkv", "movie.part3.mkv"}) {
        int64_t count = 0;
        for (const ProbePacket& p : testing::probePackets(m_dir.path(part))) count += p.video;
        partFrames.push_back(count);
    }
    EXPECT_EQ(partFrames, (std::vector<int64_t>{cuts[0], cuts[1] - cuts[0], frames - cuts[1]}));
}

}  // namespace
}  // namespace splicor
