// splicor-cli's command line and words: the help, usage errors with their reasons, "--", several
// logs in one run, and the CD plan's cut times.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "SampleLog.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

// Single quotes make the shell pass the path as one word, so directories with spaces still work.
std::string quote(const std::string& path) { return "'" + path + "'"; }

testing::CommandRun runCliIn(const TempDir& dir, const std::string& arguments) {
    return testing::runCommand(
        "cd " + quote(dir.path("")) + " && " + std::string(SPLICOR_CLI) + " " + arguments,
        dir.path("stderr.txt"));
}

using testing::linesOf;

// Every help line must fit 80 columns, and each option must show its value name followed by a
// space. Section titles must stand on their own lines.
TEST(CliWords, HelpNamesValuesInGroupsWithinEightyColumns) {
    TempDir dir;
    const testing::CommandRun help = runCliIn(dir, "--help");
    ASSERT_EQ(help.exitCode, 0);
    for (const std::string& line : linesOf(help.out)) EXPECT_LE(line.size(), 80u) << line;
    for (const char* shown :
         {"--cd-size MB ", "--fps RATE ", "--audio KBPS ", "--part-size SIZE ", "--parts N ",
          "--output-dir DIR ", "--jobs N ", "--cut-list FORMAT ", "\nPlan:\n",
          "\nKey frames and parts:\n", "\nOutput:\n", "Examples:\n", "[--] FILE..."})
        EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
    // None of these generic words may appear anywhere in the help text.
    for (const char* clutter : {"TEXT", "Excludes", "Needs", "REQUIRED"})
        EXPECT_EQ(help.out.find(clutter), std::string::npos) << clutter;
}

// Usage errors say what is wrong, without blaming the file.
TEST(CliWords, UsageErrorsGiveTheReason) {
    TempDir dir;
    // The log exists and is valid, so every failure below comes from the options alone.
    dir.write("divx.log", samples::encoderLog({1000, 2000, 3000, 4000}));
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--cd-sise 700 divx.log", "unknown option --cd-sise; did you mean --cd-size?"},
        {"--cd-sise=700 divx.log", "did you mean --cd-size?"},
        {"--part-sise 1M divx.log", "did you mean --part-size?"},
        {"--half-first divx.log", "--half-first needs --half"},
        {"-divx.log", "goes after \"--\""},
        {"--cut-list mkvmerge --json divx.log", "excludes --cut-list"},
        {"--cut-list xml divx.log", "--cut-list"},
        {"--jobs 0 divx.log", "--jobs"},
    };
    // Each case must exit with 64 (the sysexits usage code) and print nothing on stdout. Stderr
    // must carry the expected reason and never the word "FILE".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const testing::CommandRun run = runCliIn(dir, c.arguments);
        EXPECT_EQ(run.exitCode, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("FILE"), std::string::npos) << run.err;
    }
}

// After "--" a name may start with "-"; every file gets its block, the text in order.
TEST(CliWords, DoubleDashEndsTheOptionsAndSeveralFilesEachGetABlock) {
    TempDir dir;
    // 135000 frames of 80000 each is 90 minutes at 25 fps, long enough to need cuts.
    const std::string log = samples::encoderLog(std::vector<int64_t>(135000, 80000));
    dir.write("-dash.log", log);
    dir.write("plain.log", log);
    const testing::CommandRun one = runCliIn(dir, "--json -- -dash.log");
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(nlohmann::json::parse(one.out)["file"], "-dash.log");
    EXPECT_GT(linesOf(one.out).size(), 10u);  // one file: the indented object as ever

    // With two files, each JSON object is printed compactly on its own line, so there are exactly
    // two lines. The first must equal the single-file report for plain.log.
    const testing::CommandRun lines = runCliIn(dir, "--json plain.log -- -dash.log");
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    const std::vector<std::string> objects = linesOf(lines.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(objects[0]),
              nlohmann::json::parse(runCliIn(dir, "--json plain.log").out));
    EXPECT_EQ(nlohmann::json::parse(objects[1])["file"], "-dash.log");

    // A missing file among others makes the run exit with 2, yet every file still gets its block,
    // separated by a blank line. The missing file's block holds an Error row, and stderr names the
    // file after "splicor-cli: ".
    const testing::CommandRun text = runCliIn(dir, "plain.log missing.log -- -dash.log");
    EXPECT_EQ(text.exitCode, 2);
    EXPECT_NE(text.out.find("Input File                  plain.log\n"), std::string::npos);
    EXPECT_NE(text.out.find("\n\nInput File                  missing.log\nError  "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("\n\nInput File                  -dash.log\n"), std::string::npos);
    EXPECT_NE(text.err.find("splicor-cli: missing.log: "), std::string::npos) << text.err;

    // -q silences stdout entirely while the plan still succeeds.
    const testing::CommandRun quiet = runCliIn(dir, "-q plain.log");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
}

// The CD plan's cuts of a 25 fps log as times: frame ÷ 25 in the JSON, H:MM:SS.mmm in the text.
TEST(CliWords, CutTimesOfTheCdPlan) {
    TempDir dir;
    dir.write("divx.log", samples::encoderLog(std::vector<int64_t>(135000, 80000)));
    // A 650 MB CD splits this movie in three, hence two cuts.
    const testing::CommandRun run = runCliIn(dir, "--json --cd-size 650 divx.log");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const auto cuts = json["cuts"].get<std::vector<uint32_t>>();
    ASSERT_EQ(cuts.size(), 2u);
    std::vector<double> expected;
    // The JSON times are compared exactly as doubles, so they must be computed as frame / 25.0.
    for (const uint32_t cut : cuts) expected.push_back(cut / 25.0);
    EXPECT_EQ(json["cut_times"].get<std::vector<double>>(), expected);

    const testing::CommandRun text = runCliIn(dir, "--cd-size 650 divx.log");
    char row[64];
    // At 25 fps a frame lasts 40 ms, so the milliseconds are (cut % 25) × 40; for example, frame
    // 45012 gives 1800 s plus 12 frames, i.e. 0:30:00.480. The hour is fixed at 0 because the
    // first cut falls before the first hour.
    std::snprintf(row, sizeof row, "Cut times                   0:%02u:%02u.%03u  ",
                  cuts[0] / 25 / 60, cuts[0] / 25 % 60, cuts[0] % 25 * 40);
    EXPECT_NE(text.out.find(row), std::string::npos) << text.out;
}

}  // namespace
}  // namespace splicor
