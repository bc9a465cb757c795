// splicor-cli's exit 2 cases that come after the analysis: output it could not write, and a
// movie whose cut would fall beyond its last frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "SampleLog.h"
#include "support/AviWriter.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

struct CliRun {
    int exitCode = -1;
    std::string err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs splicor-cli (or a copy of it) with its standard output on outPath, under a file-size
// limit when given.
CliRun runCliTo(std::vector<std::string> arguments, const std::string& outPath, const TempDir& dir,
                std::optional<rlim_t> fileSizeLimit = std::nullopt,
                const std::string& program = SPLICOR_CLI) {
    const std::string errPath = dir.path("stderr.txt");
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        if (fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
            const rlimit limit{*fileSizeLimit, *fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    CliRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = readFile(errPath);
    return run;
}

class CliOutput : public ::testing::Test {
protected:
    void SetUp() override {
        small = dir.write("small.log", samples::encoderLog(std::vector<int64_t>(10, 80000)));
        // About 2 MB of JSON with every position.
        large = dir.write("large.log", samples::encoderLog(std::vector<int64_t>(135000, 80000)));
    }
    TempDir dir;
    std::string small;
    std::string large;
};

TEST_F(CliOutput, EveryLostOutputEndsWithTwoAndTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"small JSON", {"--json", small}},
        {"large JSON", {"--json", "--positions", large}},
        {"text", {large}},
        {"help", {"--help"}},
    };
    for (const auto& c : cases) {
        const CliRun run = runCliTo(c.arguments, "/dev/full", dir);
        EXPECT_EQ(run.exitCode, 2) << c.name;
        EXPECT_EQ(run.err, "splicor-cli: cannot write the output: No space left on device\n")
            << c.name;
    }
}

TEST_F(CliOutput, AFileSizeLimitCutsTheOutputAndSaysSo) {
    const std::string out = dir.path("out.json");
    const CliRun cut = runCliTo({"--json", "--positions", large}, out, dir, 64 * 1024);
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_EQ(cut.err, "splicor-cli: cannot write the output: File too large\n");
    EXPECT_EQ(std::filesystem::file_size(out), 64u * 1024);

    const CliRun whole = runCliTo({"--json", "--positions", large}, out, dir);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_GT(std::filesystem::file_size(out), 2000000u);
}

TEST_F(CliOutput, AFullSmallFileSystemEndsWithTwo) {
    const std::string mountPoint = dir.path("tmpfs");
    std::filesystem::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const CliRun run = runCliTo({"--json", "--positions", large}, mountPoint + "/out.json", dir);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "splicor-cli: cannot write the output: No space left on device\n");
}

// The shell's exit code of a command and what it said on standard error.
CliRun runShell(const std::string& command, const TempDir& dir) {
    const std::string code = dir.path("code.txt");
    const std::string err = dir.path("stderr.txt");
    CliRun run;
    if (std::system(("(" + command + ") 2>'" + err + "'; echo $? >'" + code + "'").c_str()) != 0)
        return run;
    run.exitCode = std::stoi(readFile(code));
    run.err = readFile(err);
    return run;
}

// A reader that leaves before the output is written (a pipe into head): exit 2 and the reason,
// not a silent death by SIGPIPE.
TEST_F(CliOutput, AReaderThatLeavesEndsWithTwoAndTheReason) {
    const CliRun run = runShell("{ " + std::string(SPLICOR_CLI) + " --json --positions '" + large +
                                    "'; echo $? >'" + dir.path("cli.txt") + "'; } | true",
                                dir);
    EXPECT_EQ(readFile(dir.path("cli.txt")), "2\n");
    EXPECT_EQ(run.err, "splicor-cli: cannot write the output: Broken pipe\n");
}

// Under any address-space limit the program ends with 0, or with 2 and a reason; never by
// abort. The smallest limits leave too little for reading the log.
TEST_F(CliOutput, RunningOutOfMemoryEndsWithTwoAndTheReason) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit tried";
#endif
    bool outOfMemory = false;
    for (const int megabytes : {12, 16, 20, 24, 32, 64}) {
        SCOPED_TRACE(megabytes);
        const CliRun run =
            runShell("ulimit -v " + std::to_string(megabytes * 1024) + "; " + SPLICOR_CLI +
                         " --json --positions '" + large + "' >/dev/null",
                     dir);
        if (run.exitCode == 0) continue;
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.rfind("splicor-cli: ", 0), std::string::npos) << run.err;
        outOfMemory |= run.err.find("out of memory") != std::string::npos;
    }
    EXPECT_TRUE(outOfMemory) << "no limit was small enough";
}

// An index with far more video records than the header's frame count: the plan's cut would
// fall beyond the last frame, so there is no plan and nothing on standard output.
TEST(CliPlan, ACutBeyondTheLastFrameIsNoPlan) {
    TempDir dir;
    constexpr uint32_t records = 200000;
    std::string index = "idx1" + testing::le32(records * 16);
    for (uint32_t i = 0; i < records; ++i)
        index += testing::indexRecordBytes("00dc", 1000 + i * 300);
    const std::string avi = dir.path("extra.avi");
    testing::writeSparseAvi(avi, 800000000, 10, {{768000000, index}});  // two CDs
    const std::string out = dir.path("out.json");
    const CliRun run = runCliTo({"--json", avi}, out, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("splicor-cli: cannot plan " + avi +
                           ": cut 1 would fall beyond the last frame (9)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

// A copy of the program without its media module: a log and an AVI are still planned (libav
// is loaded only for movies that need it), and what needs libav fails with the reason.
// A log and an AVI with idx1 (planned, measured and copied by the program itself) need no
// module; a Matroska file and the key frames of an AVI without an index do.
TEST(CliMediaModule, WithoutItOnlyWhatNeedsLibavFails) {
    TempDir dir;
    const std::string program = dir.path("splicor-cli");
    std::filesystem::copy_file(SPLICOR_CLI, program);
    const std::string log = dir.write("movie.log", samples::encoderLog({80000, 90000, 70000}));
    const std::string avi = dir.path("movie.avi");
    const std::string unindexed = dir.path("unindexed.avi");
    for (const std::string& path : {avi, unindexed}) {
        testing::AviWriter writer(path);
        for (int i = 0; i < 3; ++i) writer.video(1000);
        if (path == avi) writer.index(testing::AviWriter::IndexBase::Movi);
        writer.finish();
    }
    const std::string mkv = dir.write("movie.mkv", "not looked at");
    const std::string out = dir.path("out.json");
    const std::vector<std::vector<std::string>> plain = {{"--json", log},
                                                         {"--json", avi},
                                                         {"--json", unindexed},
                                                         {"--json", "--key-frames", avi},
                                                         {"--write", "--parts", "2", avi}};
    for (const auto& arguments : plain) {
        const CliRun run = runCliTo(arguments, out, dir, std::nullopt, program);
        EXPECT_EQ(run.exitCode, 0) << arguments.back() << ": " << run.err;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path("movie.part1.avi")));
    const std::vector<std::vector<std::string>> needLibav = {
        {"--json", mkv}, {"--key-frames", unindexed}, {"--write", unindexed}};
    for (const auto& arguments : needLibav) {
        const CliRun run = runCliTo(arguments, out, dir, std::nullopt, program);
        EXPECT_EQ(run.exitCode, 2) << arguments[1];
        EXPECT_NE(run.err.find("cannot load the media module: the media module is missing"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("unindexed.part1.avi")));
    }
}

}  // namespace
}  // namespace splicor
