// splicor-cli --write when things go wrong on purpose: a source reachable under a part's name,
// a folder in a part's place, a second run at the same time, long names, leftovers, a FAT32
// stick (signals, a changing source, faults and power cuts per writer are CliWriteFaultsTest's).
// What the user had must come out byte for byte, and nothing of the run may be left in the folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/media/CliWriteRuns.h"
#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace fs = std::filesystem;
using testing::entriesOf;
using testing::haveStrace;
using testing::kUntraceableLeakCheckOff;
using testing::quote;
using testing::TempDir;

// A clip of the kind copied in a folder of its own, as `name`.
std::string copyClip(size_t kind, const TempDir& dir, const std::string& name) {
    const std::string clip = testing::sharedClip(testing::standardClips()[kind]);
    if (clip.empty()) return {};
    fs::create_directories(dir.path("src"));
    const std::string path = dir.path("src/" + name);
    fs::copy_file(clip, path);
    return path;
}

constexpr size_t kAviClip = 0;  // written by the chunk copy
constexpr size_t kMkvClip = 2;  // written by the Matroska copy

testing::CommandRun runCli(const std::string& arguments, const TempDir& dir) {
    return testing::runCommand(std::string(SPLICOR_CLI) + " " + arguments, dir.path("stderr.txt"));
}

class CliWriteSafety : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    TempDir m_dir;
};

// The movie is a link to what would be its own part 1: --force must not write over it.
TEST_F(CliWriteSafety, ForceNeverReplacesTheSourceThroughALink) {
    const std::string real = copyClip(kMkvClip, m_dir, "film.part1.mkv");
    const std::string bytes = testing::fileBytes(real);
    fs::create_symlink("film.part1.mkv", m_dir.path("src/film.mkv"));
    const testing::CommandRun run =
        runCli("--parts 2 --write --force " + quote(m_dir.path("src/film.mkv")), m_dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("film.part1.mkv is the source"), std::string::npos) << run.err;
    EXPECT_TRUE(testing::fileBytes(real) == bytes) << "the source changed";
    EXPECT_EQ(entriesOf(m_dir.path("src")),
              (std::vector<std::string>{"film.mkv", "film.part1.mkv"}));
}

// Part 2's name cannot be replaced (a folder, an immutable file): the older part 1 stays as it
// was, byte for byte, and nothing else is left.
TEST_F(CliWriteSafety, AnIrreplaceablePartTwoKeepsTheOlderPartOne) {
    struct Case {
        const char* name;
        const char* makePartTwo;  // a shell command in the folder
        const char* says;
    };
    const Case cases[] = {
        {"folder", "mkdir movie.part2.avi", "movie.part2.avi is a folder"},
        {"immutable", "echo old2 > movie.part2.avi && chattr +i movie.part2.avi", "cannot name"},
    };
    const std::string source = copyClip(kAviClip, m_dir, "movie.avi");
    const std::string folder = m_dir.path("src");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder + "/movie.part1.avi") << "older part 1";
        if (std::system(("cd " + quote(folder) + " && " + c.makePartTwo).c_str()) != 0) {
            std::cerr << "cannot make " << c.name << " here\n";
            continue;
        }
        const testing::CommandRun run = runCli("--parts 2 --write --force " + quote(source), m_dir);
        std::system(("chattr -i " + quote(folder + "/movie.part2.avi") + " 2>/dev/null").c_str());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(testing::fileBytes(folder + "/movie.part1.avi"), "older part 1");
        EXPECT_EQ(entriesOf(folder),
                  (std::vector<std::string>{"movie.avi", "movie.part1.avi", "movie.part2.avi"}));
        fs::remove_all(folder + "/movie.part2.avi");
    }
}

// A second write of the same parts while the first names them (with --force, which would
// otherwise swap its own parts in among the first's) is refused with the reason; the first
// write's set comes out whole.
TEST_F(CliWriteSafety, ASecondWriteOfTheSamePartsIsRefusedWhileOneIsUnderWay) {
    if (!haveStrace()) GTEST_SKIP() << "strace is needed";
    const std::string source = copyClip(kAviClip, m_dir, "movie.avi");
    const std::string folder = m_dir.path("src");
    // The slow run's second linkat (part 2's name) waits 3 s.
    const std::string err = m_dir.path("slow.txt");
    const pid_t slow = ::fork();
    if (slow == 0) {
        const std::string command = kUntraceableLeakCheckOff +
                                    "exec strace -f -o /dev/null -e trace=linkat -e "
                                    "inject=linkat:delay_enter=3000000:when=2 " +
                                    std::string(SPLICOR_CLI) + " --parts 2 --write " +
                                    quote(source) + " >/dev/null 2>" + quote(err);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 3000 && !fs::exists(folder + "/movie.part1.avi"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const testing::CommandRun other = runCli("--parts 2 --write --force " + quote(source), m_dir);
    EXPECT_EQ(other.exitCode, 2) << other.err;
    EXPECT_NE(other.err.find("another write of movie's parts into " + folder +
                             " is under way; this one is refused"),
              std::string::npos)
        << other.err;
    int status = 0;
    ::waitpid(slow, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << testing::fileBytes(err);
    EXPECT_EQ(entriesOf(folder),
              (std::vector<std::string>{"movie.avi", "movie.part1.avi", "movie.part2.avi"}));
    EXPECT_EQ(testing::decodeErrors(folder + "/movie.part1.avi"), "");
    EXPECT_EQ(testing::decodeErrors(folder + "/movie.part2.avi"), "");
}

// A name of 245 bytes gives part names of 251, below the usual limit of 255: no temporary name
// may add to them, with or without --force.
TEST_F(CliWriteSafety, LongNamesAreWritten) {
    const std::string stem(241, 'n');
    for (const char* extension : {"avi", "mkv"}) {
        SCOPED_TRACE(extension);
        TempDir dir;
        const std::string name = stem + "." + extension;
        const std::string source =
            copyClip(extension == std::string("avi") ? kAviClip : kMkvClip, dir, name);
        for (const char* force : {"", "--force"}) {
            const testing::CommandRun run =
                runCli("--parts 2 --write " + std::string(force) + " " + quote(source), dir);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(entriesOf(dir.path("src")),
                      (std::vector<std::string>{name, stem + ".part1." + extension,
                                                stem + ".part2." + extension}));
        }
    }
}

// Where the file system has no unnamed files, parts wait under ".splicor-XXXXXX" names, held
// locked; a part's name beside for --force has that form too. What an abrupt end left of them
// is removed by the next write into the folder, but never a file another write still holds.
TEST_F(CliWriteSafety, LeftoversAreRemovedUnlessHeld) {
    const std::string source = copyClip(kAviClip, m_dir, "movie.avi");
    const std::string folder = m_dir.path("src");
    for (const char* name : {".splicor-Abc123", ".splicor-Held12", ".splicor-long-name"})
        std::ofstream(folder + "/" + name) << "left";
    const int held = ::open((folder + "/.splicor-Held12").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const testing::CommandRun run = runCli("--parts 2 --write " + quote(source), m_dir);
    ::close(held);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(entriesOf(folder),
              (std::vector<std::string>{".splicor-Held12", ".splicor-long-name", "movie.avi",
                                        "movie.part1.avi", "movie.part2.avi"}));
}

// --output-dir names a folder: a file or an empty text is refused with the reason.
TEST_F(CliWriteSafety, TheOutputFolderMustBeAFolder) {
    const std::string source = copyClip(kAviClip, m_dir, "movie.avi");
    const std::string file = m_dir.write("plain", "x");
    struct Case {
        std::string folder;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {file, 2, "the output folder " + file + " is not a folder"},
        {"", 64, "--output-dir needs the name of a folder, not an empty text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const testing::CommandRun run = runCli(
            "--parts 2 --write --output-dir " + quote(c.folder) + " " + quote(source), m_dir);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(entriesOf(m_dir.path("src")), std::vector<std::string>{"movie.avi"});
    }
}

// The output lost after the parts were named: exit 2, and the parts it wrote are named.
TEST_F(CliWriteSafety, OutputLostAfterTheCommitNamesTheParts) {
    const std::string source = copyClip(kAviClip, m_dir, "movie.avi");
    const testing::CommandRun run =
        runCli("--json --parts 2 --write " + quote(source) + " >/dev/full", m_dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot write the output"), std::string::npos) << run.err;
    EXPECT_NE(
        run.err.find("the parts were written all the same: " + m_dir.path("src/movie.part1.avi") +
                     " " + m_dir.path("src/movie.part2.avi")),
        std::string::npos)
        << run.err;
}

// Out of memory in the media module (its packet list of a 100,000-packet Matroska file) is exit 2
// with a message: the module and the program share one C++ runtime, so bad_alloc unwinds back.
// (FFV1 is a codec our own Matroska reader leaves to libavformat, so the module reads it.)
// The limits tried are those just below the smallest that lets the file be read.
TEST(CliMemory, RunningOutInTheMediaModuleEndsWithTwoAndTheReason) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit tried";
#endif
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TempDir dir;
    const std::string movie = dir.path("many.mkv");
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -y -f lavfi -i color=s=16x16:r=1000 -t 100 "
                           "-c:v ffv1 " +
                           quote(movie))
                              .c_str()),
              0);
    auto underLimit = [&](int megabytes) {
        return testing::runCommand("ulimit -v " + std::to_string(megabytes * 1024) + "; " +
                                       SPLICOR_CLI + " --json " + quote(movie) + " >/dev/null",
                                   dir.path("stderr.txt"));
    };
    int fails = 32;
    int reads = 2048;
    ASSERT_EQ(underLimit(reads).exitCode, 0);
    while (reads - fails > 1) {
        const int middle = (fails + reads) / 2;
        (underLimit(middle).exitCode == 0 ? reads : fails) = middle;
    }
    bool outOfMemory = false;
    for (int megabytes = reads - 1; megabytes > reads - 24; megabytes -= 2) {
        SCOPED_TRACE(megabytes);
        const testing::CommandRun run = underLimit(megabytes);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.rfind("splicor-cli: ", 0), std::string::npos) << run.err;
        outOfMemory |= run.err.find("out of memory") != std::string::npos;
    }
    EXPECT_TRUE(outOfMemory);
}

// A FAT32 stick, the commonest target, has no unnamed files (O_TMPFILE) and no links; through
// FUSE (fusefat, as ntfs-3g or exfat-fuse) it has no rename flags either. Parts wait under names
// of their own there, and a write, a refused write, a --force replacement and a write that does
// not fit all leave the stick holding only whole parts.
TEST_F(CliWriteSafety, AFat32StickGetsWholePartsAndNoLeftovers) {
    if (std::system("command -v mkfs.vfat >/dev/null") != 0) GTEST_SKIP() << "mkfs.vfat is needed";
    const std::string image = m_dir.path("stick.img");
    const std::string stick = m_dir.path("stick");
    fs::create_directory(stick);
    ASSERT_EQ(std::system(("truncate -s 40M " + quote(image) + " && mkfs.vfat -F 32 " +
                           quote(image) + " >/dev/null")
                              .c_str()),
              0);
    // The kernel's FAT driver where it has one, fusefat otherwise.
    const bool kernelFat =
        std::system(
            ("mount -o loop " + quote(image) + " " + quote(stick) + " 2>/dev/null").c_str()) == 0;
    if (!kernelFat &&
        std::system(("fusefat -s -o rw+ " + quote(image) + " " + quote(stick) + " >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "neither a loop device nor fusefat can mount a FAT image here";
    // fusefat has been seen to stop answering after a replaced Matroska part: a test must fail
    // then, never hang, so its daemon is ended once the test has run for two minutes.
    std::jthread watchdog([image](std::stop_token stop) {
        for (int tenth = 0; tenth < 1200 && !stop.stop_requested(); ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!stop.stop_requested())
            std::system(("pkill -KILL -f " + quote("fusefat .*" + image)).c_str());
    });
    struct Unmount {
        std::string folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{stick};
    const std::vector<size_t> clips =
        kernelFat ? std::vector<size_t>{kAviClip, kMkvClip} : std::vector<size_t>{kAviClip};
    for (const size_t clip : clips) {
        const std::string name = clip == kAviClip ? "movie.avi" : "movie.mkv";
        SCOPED_TRACE(name);
        const std::string source = copyClip(clip, m_dir, name);
        const std::string extension = name.substr(name.size() - 3);
        const std::vector<std::string> parts = {"movie.part1." + extension,
                                                "movie.part2." + extension};
        const std::string write = "--parts 2 --write --output-dir " + quote(stick) + " ";
        testing::CommandRun run = runCli(write + quote(source), m_dir);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(entriesOf(stick), parts);
        const std::string first = testing::fileBytes(stick + "/" + parts[0]);
        EXPECT_EQ(testing::decodeErrors(stick + "/" + parts[0]), "");

        run = runCli(write + quote(source), m_dir);  // the parts exist
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(entriesOf(stick), parts);

        std::ofstream(stick + "/" + parts[1], std::ios::trunc) << "older";
        run = runCli(write + "--force " + quote(source), m_dir);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(entriesOf(stick), parts);
        EXPECT_TRUE(testing::fileBytes(stick + "/" + parts[0]) == first);
        EXPECT_NE(testing::fileBytes(stick + "/" + parts[1]), "older");
        for (const std::string& part : parts) fs::remove(stick + "/" + part);
    }
    // What does not fit leaves nothing: the stick is filled but for 300 KB first.
    const std::string source = copyClip(kAviClip, m_dir, "big.avi");
    std::system(("dd if=/dev/zero of=" + quote(stick + "/filler") +
                 " bs=1M 2>/dev/null; truncate -s -300K " + quote(stick + "/filler"))
                    .c_str());
    const testing::CommandRun full =
        runCli("--parts 2 --write --output-dir " + quote(stick) + " " + quote(source), m_dir);
    EXPECT_EQ(full.exitCode, 2) << full.err;
    EXPECT_EQ(entriesOf(stick), std::vector<std::string>{"filler"});
    watchdog.request_stop();
}

}  // namespace
}  // namespace splicor
