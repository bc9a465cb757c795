// splicor-cli's limits of running time, alone and with a size, on a 10-minute H.264 movie with a
// key frame every 2 s that ffmpeg writes in the run: ffprobe's durations and the parts' bytes
// are the witnesses. Also the cut lists' exit when nothing fits, and the report's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

std::string quote(const std::string& text) { return "'" + text + "'"; }

class CliLimits : public ::testing::Test {
protected:
    // Noise makes the first minute dense (about 1 MiB a second), the other nine sparse, so
    // that a size limit and a time limit each decide some of the cuts.
    static void SetUpTestSuite() {
        if (!testing::haveFfmpeg()) return;
        s_dir = std::make_unique<TempDir>();
        const std::string movie = s_dir->path("movie.mkv");
        const std::string command =
            "ffmpeg -v error -nostdin -y -f lavfi -i "
            "\"testsrc=size=320x180:rate=25,noise=alls=60:allf=t:enable='lt(t,60)'\" "
            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 600 -c:v libx264 -preset "
            "ultrafast -qp 24 -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -b:a 64k " +
            quote(movie);
        if (std::system(command.c_str()) == 0) s_movie = movie;
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        ASSERT_FALSE(s_movie.empty()) << "ffmpeg could not write the movie";
    }

    testing::CommandRun cli(const std::string& arguments) {
        return testing::runCommand(
            std::string(SPLICOR_CLI) + " " + arguments + " " + quote(s_movie),
            m_dir.path("stderr.txt"));
    }

    // Writes the parts into a folder of their own; the JSON object, or null on failure.
    nlohmann::json written(const std::string& limits) {
        const std::string out = m_dir.path("parts");
        std::filesystem::create_directory(out);
        const testing::CommandRun run =
            cli(limits + " --write --json -q --output-dir " + quote(out));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (run.exitCode != 0) return nullptr;
        return nlohmann::json::parse(run.out);
    }

    static double probedSeconds(const std::string& part) {
        return std::stod(testing::commandOutput(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(part)));
    }

    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::string s_movie;
    TempDir m_dir;
};

TEST_F(CliLimits, PartTimeGivesTheFewestEvenPartsWithinIt) {
    const nlohmann::json json = written("--part-time 2:20");
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["part_time_limit"], 140.0);
    EXPECT_TRUE(json["part_capacity"].is_null());  // no size was asked for
    // 600 s need five parts of at most 140 s; on 2 s key frames they run 120 s each.
    ASSERT_EQ(json["parts"].size(), 5u) << json.dump();
    for (size_t i = 0; i < 5; ++i) {
        const std::string part = json["parts"][i]["file"];
        const double seconds = probedSeconds(part);
        EXPECT_LE(seconds, 140.0) << part;
        EXPECT_NEAR(seconds, 120.0, 1.0) << part;
        EXPECT_NEAR(json["part_durations"][i].get<double>(), 120.0, 1e-9) << part;
    }
}

TEST_F(CliLimits, PartTimeAndSizeKeepEveryPartWithinBoth) {
    const nlohmann::json sizeOnly = written("--part-size 25MB");
    ASSERT_TRUE(sizeOnly.is_object());
    const size_t bySize = sizeOnly["parts"].size();
    std::filesystem::remove_all(m_dir.path("parts"));
    const nlohmann::json json = written("--part-time 2:20 --part-size 25MB");
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["part_time_limit"], 140.0);
    const size_t parts = json["parts"].size();
    // The dense minute needs the size's cuts, the sparse rest the time's: more than either.
    EXPECT_GT(parts, bySize);
    EXPECT_GT(parts, 5u);
    for (size_t i = 0; i < parts; ++i) {
        const std::string part = json["parts"][i]["file"];
        EXPECT_LE(std::filesystem::file_size(part), 25'000'000u) << part;
        EXPECT_LE(probedSeconds(part), 140.0) << part;
        EXPECT_EQ(json["part_capacity"][i], 25'000'000);
    }
}

TEST_F(CliLimits, CutListsExitTwoWhenNothingFits) {
    struct Case {
        const char* options;
        const char* says;
    };
    const Case cases[] = {
        {"--part-time 1.5 --cut-list csv",
         "their running time is 2.000 s, more than a part's 1.500 s"},
        {"--part-size 100KB --cut-list mkvmerge", "more than a part of 100,000 bytes"},
        {"--parts 400 --cut-list ffmpeg", "400 parts need 400 key frames to start on"},
    };
    for (const auto& c : cases) {
        const testing::CommandRun run = cli(c.options);
        EXPECT_EQ(run.exitCode, 2) << c.options;
        EXPECT_EQ(run.out, "") << c.options;
        EXPECT_NE(run.err.find("no cut list, nothing fits: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.options << ": " << run.err;
    }
    const testing::CommandRun fits = cli("--part-time 2:20 --cut-list csv");
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_EQ(std::count(fits.out.begin(), fits.out.end(), '\n'), 6) << fits.out;  // head + 5
}

// Times by the key frames' times, frames by their numbers, each to the nearest key frame (every
// 50th frame); with a size, a part beyond it is named and nothing is cut.
TEST_F(CliLimits, CutAtGoesToTheNearestKeyFrames) {
    const testing::CommandRun run = cli("--json --cut-at 0:59.1,f7524,5:00.9,f7476");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["key_frame_cuts"], (std::vector<uint32_t>{1500, 7500}));
    EXPECT_EQ(json["part_durations"], (std::vector<double>{60, 240, 300}));
    EXPECT_TRUE(json["part_capacity"].is_null());
    const std::string keyFrames = testing::commandOutput(
        "ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 " +
        quote(s_movie));
    // ffprobe's key packets lie at the cut times, counted from the first picture (within a
    // millisecond, as Matroska keeps them).
    std::vector<double> keyTimes;
    std::istringstream lines(keyFrames);
    for (std::string line; std::getline(lines, line);)
        if (line.find(",K") != std::string::npos) keyTimes.push_back(std::stod(line));
    for (const double cut : json["key_frame_cut_times"].get<std::vector<double>>())
        EXPECT_TRUE(std::any_of(keyTimes.begin(), keyTimes.end(),
                                [&](double t) { return std::abs(t - keyTimes[0] - cut) < 0.001; }))
            << cut << "\n"
            << keyFrames.substr(0, 200);

    const testing::CommandRun sized = cli("--cut-at 5:00 --part-size 25MB --cut-list csv");
    EXPECT_EQ(sized.exitCode, 2);
    EXPECT_EQ(sized.out, "");
    EXPECT_NE(sized.err.find("part 1, frames 0 to 7499, is predicted at "), std::string::npos)
        << sized.err;
    EXPECT_NE(sized.err.find("more than a part of 25,000,000 bytes"), std::string::npos)
        << sized.err;
}

TEST_F(CliLimits, TheReportShowsThePlanAskedForAndNotTheCdPlan) {
    const testing::CommandRun run = cli("--part-time 2:20 --part-size '1.5 GB'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The largest part as small as can be: the dense minute's 40 s, then the time's 140 s.
    for (const char* row : {"Part capacity [bytes]       1,500,000,000 each",
                            "Part running time at most   0:02:20.000",
                            "Part running times          0:00:40.000  0:02:20.000  0:02:20.000",
                            "Last frame                  14999"})
        EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
    for (const char* row : {"CDs", "Cutting Positions", "Filesize per CD"})
        EXPECT_EQ(run.out.find(row), std::string::npos) << row << "\n" << run.out;
    EXPECT_LT(run.out.find("Movie Bitrate"), run.out.find("Key frames"));
    // Without a plan of its own, the CD plan as before.
    const testing::CommandRun cd = cli("--key-frames");
    EXPECT_NE(cd.out.find("Cutting Positions [frame]"), std::string::npos) << cd.out;
}

}  // namespace
}  // namespace splicor
