// splicor-cli run as a script runs it: its output, exit codes and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "SampleLog.h"
#include "support/AviWriter.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

// Unlike runCliIn, this runs from the current directory, so the tests pass absolute, quoted paths.
testing::CommandRun runCli(const std::string& arguments, const TempDir& dir) {
    return testing::runCommand(std::string(SPLICOR_CLI) + " " + arguments, dir.path("stderr.txt"));
}

std::string quote(const std::string& path) { return "'" + path + "'"; }

// Worked numbers: 135000 × 80000 / 8 = 1,350,000,000 bytes, times 1.005 gives 1,356,750,000. 80000
// × 25 = 2000 kbps, times 1.005 gives 2010. 135000 / 25 = 5400 s, i.e. 1:30:00. Audio adds 16000
// B/s × 5400 = 86,400,000 bytes to the total. Half of 1,443,150,000 is 721,575,000, which is 688
// MiB per CD.
TEST(SplicorCli, PlansALogAsJson) {
    TempDir dir;
    const std::vector<int64_t> bits(135000, 80000);
    const std::string log = dir.write("divx.log", samples::encoderLog(bits));
    const testing::CommandRun run = runCli("--json --half --half-first " + quote(log), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["mode"], "log");
    EXPECT_EQ(json["frame_count"], 135000);
    EXPECT_EQ(json["movie_bytes"], 1356750000);  // × 1.005
    EXPECT_EQ(json["frame_rate"], 25.0);
    EXPECT_EQ(json["audio_bitrate"], 128000);
    EXPECT_EQ(json["audio_in_file"], false);
    EXPECT_EQ(json["video_kbps"], 2010);
    EXPECT_EQ(json["running_time"], "1:30:00");
    EXPECT_EQ(json["total_bytes"], 1443150000);
    EXPECT_EQ(json["cd_size_mb"], 700);
    EXPECT_EQ(json["fits"], true);
    EXPECT_EQ(json["cd_count"], 2.0);
    EXPECT_EQ(json["part_bytes"], 721575000);
    EXPECT_EQ(json["size_per_cd_mb"], 688);
    ASSERT_EQ(json["cuts"].size(), 2u);
    EXPECT_EQ(json["part_times"].size(), 3u);
    EXPECT_EQ(json["end_frame"], 134999);
    EXPECT_FALSE(json.contains("positions"));

    // 2.5e1 is accepted as 25. The positions are cumulative: frame i sits at (i + 1) × 80400, so
    // the last is 135000 × 80400 = 10,854,000,000.
    const testing::CommandRun withPositions =
        runCli("--json --positions --fps 2.5e1 --audio 0 " + quote(log), dir);
    ASSERT_EQ(withPositions.exitCode, 0) << withPositions.err;
    const auto positions = nlohmann::json::parse(withPositions.out)["positions"];
    ASSERT_EQ(positions.size(), 135000u);
    EXPECT_EQ(positions[0], 80400);
    EXPECT_EQ(positions[134999], 10854000000);
}

// 200000 × 25 × 1.005 = 5025 kbps, too large for one 650 MB CD. Still exit 0, but the count is 0,
// the per-part values are null and the cut lists are empty.
TEST(SplicorCli, AMovieThatDoesNotFitHasNoCutsAndNoFramesNoPlan) {
    TempDir dir;
    const std::string big =
        dir.write("big.log", samples::encoderLog(std::vector<int64_t>(135000, 200000)));
    const testing::CommandRun tooBig = runCli("--json --cd-size 650 " + quote(big), dir);
    ASSERT_EQ(tooBig.exitCode, 0) << tooBig.err;
    const auto json = nlohmann::json::parse(tooBig.out);
    EXPECT_EQ(json["fits"], false);
    EXPECT_EQ(json["cd_count"], 0);
    EXPECT_TRUE(json["part_bytes"].is_null());
    EXPECT_TRUE(json["size_per_cd_mb"].is_null());
    EXPECT_EQ(json["cuts"], nlohmann::json::array());
    EXPECT_EQ(json["part_times"], nlohmann::json::array());
    EXPECT_EQ(json["video_kbps"], 5025);
    EXPECT_EQ(json["end_frame"], 134999);
}

TEST(SplicorCli, SaysWhatItFoundInTheWindowsWords) {
    TempDir dir;
    const std::string log =
        dir.write("divx.log", samples::encoderLog(std::vector<int64_t>(135000, 80000)));
    const testing::CommandRun run = runCli("--cd-size 650 " + quote(log), dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* fact : {"Frames", "135000", "Video Bitrate [kbps]", "2010",
                             "Filesize per CD [MB]", "Cutting Positions [frame]", "1:30:00"})
        EXPECT_NE(run.out.find(fact), std::string::npos) << fact << "\n" << run.out;
}

TEST(SplicorCli, FilesItCannotAnalyseExitWithTwoAndAReason) {
    TempDir dir;
    // A fixed-seed linear congruential sequence yields the same 300000 bytes every run; each byte
    // is bits 16–23 of the state.
    std::string random(300000, '\0');
    uint32_t x = 12345;
    for (char& c : random) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    // The first 150 bytes of a valid log cut it off mid-way.
    const std::string truncated = samples::encoderLog({1000, 2000, 3000}).substr(0, 150);
    struct Case {
        const char* name;
        std::string path;
        const char* says;
    };
    // Each case must exit with 2 and print nothing on stdout, with the reason on stderr.
    // dir.path("") is the directory itself, and an empty file reports "No Valid Log File" instead
    // of "cannot read".
    const Case cases[] = {
        {"missing", dir.path("missing.log"), "no such file"},
        {"directory", dir.path(""), "is a directory"},
        {"empty", dir.write("empty.log", ""), "No Valid Log File"},
        {"random log", dir.write("random.log", random), "cannot read"},
        {"truncated log", dir.write("cut.log", truncated), "cannot read"},
        {"short avi", dir.write("short.avi", "RIFF"), "cannot read"},
    };
    for (const auto& c : cases) {
        const testing::CommandRun run = runCli("--json " + quote(c.path), dir);
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    }
}

TEST(SplicorCli, AFrameRateOfZeroIsSaidAndPlansNothing) {
    // A frame duration of 4294967295 µs: 0.000233 frames per second, 0 in three decimals.
    TempDir dir;
    const std::string movie = dir.path("slow.avi");
    {
        // finish() and the end of this block both come before the CLI reads the file.
        testing::AviWriter avi(movie, {.microsPerFrame = 4294967295u});
        for (int i = 0; i < 3; ++i) avi.video(1000);
        avi.index(testing::AviWriter::IndexBase::Movi);
        avi.finish();
    }
    const testing::CommandRun run = runCli("--json " + quote(movie), dir);
    // A zero frame rate counts as an analysis failure (2), not a usage error (64).
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("the frame rate is 0"), std::string::npos) << run.err;
}

TEST(SplicorCli, RejectsBadOptionsAsUsageErrors) {
    TempDir dir;
    const std::string log = dir.write("divx.log", samples::encoderLog({1000, 2000, 3000, 4000}));
    // Each value is rejected before any file is read: out-of-range numbers, hex, a leading space
    // or plus, a decimal comma, a negative or fractional audio rate, and an unknown option.
    const char* arguments[] = {"--cd-size 701",    "--cd-size abc",  "--cd-size 0x2BC",
                               "--cd-size ' 700'", "--cd-size +700", "--fps 500",
                               "--fps 0",          "--fps 25,0",     "--audio 2001",
                               "--audio -1",       "--audio 1.5",    "--bogus"};
    for (const char* bad : arguments) {
        const testing::CommandRun run = runCli(std::string(bad) + " " + quote(log), dir);
        EXPECT_EQ(run.exitCode, 64) << bad;
        EXPECT_EQ(run.out, "") << bad;
        EXPECT_FALSE(run.err.empty()) << bad;
    }
    // Running with no arguments at all is also a usage error.
    EXPECT_EQ(runCli("", dir).exitCode, 64);
    const testing::CommandRun help = runCli("--help", dir);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--cd-size"), std::string::npos);
    // The help text documents the zero frame-rate message.
    EXPECT_NE(help.out.find("the frame rate is 0"), std::string::npos) << help.out;
}

TEST(SplicorCli, TellsItsVersionWithoutAFile) {
    TempDir dir;
    const testing::CommandRun run = runCli("--version", dir);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // SPLICOR_VERSION must be a string literal for this concatenation; stdout holds just that one
    // line and stderr stays empty.
    EXPECT_EQ(run.out, "splicor-cli " SPLICOR_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace splicor
