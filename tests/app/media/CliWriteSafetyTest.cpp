// splicor-cli --write when things go wrong on purpose: a source reachable under a part's name,
// a folder in a part's place, a second run at the same time, signals and SIGKILL mid-write, a
// source cut short while it is copied, long names, a power cut on an ext4 image. What the user
// had must come out byte for byte, and nothing of the run may be left in the folder.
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

#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string quote(const std::string& text) { return "'" + text + "'"; }

// Every entry of the folder but . and .., hidden ones too.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// LeakSanitizer cannot work under ptrace: a sanitized build checks for leaks without strace.
const std::string kUntraceableLeakCheckOff = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ";

bool haveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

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
constexpr size_t kMkvClip = 2;  // written by libavformat's muxer

testing::CommandRun runCli(const std::string& arguments, const TempDir& dir) {
    return testing::runCommand(std::string(SPLICOR_CLI) + " " + arguments, dir.path("stderr.txt"));
}

// splicor-cli started under strace with every write to a part slowed down, so that the test
// can act while the parts are being written.
class SlowRun {
public:
    SlowRun(const std::string& arguments, const TempDir& dir, const std::string& slowed) {
        m_err = dir.path("slow-stderr.txt");
        const std::string command = kUntraceableLeakCheckOff +
                                    "exec strace -f -o /dev/null -e trace=" + slowed +
                                    " -e inject=" + slowed + ":delay_enter=40000 " + SPLICOR_CLI +
                                    " " + arguments + " >/dev/null 2>" + quote(m_err);
        m_strace = ::fork();
        if (m_strace == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SlowRun() {
        if (m_strace > 0 && !m_waited) {
            ::kill(m_strace, SIGKILL);
            ::waitpid(m_strace, nullptr, 0);
        }
    }
    SlowRun(const SlowRun&) = delete;
    SlowRun& operator=(const SlowRun&) = delete;

    // splicor-cli's pid once it holds a part file open in `folder` (an unnamed file shows in
    // /proc as "folder/#inode (deleted)"); -1 when it ends first.
    pid_t pidOnceWriting(const std::string& folder) {
        for (int tries = 0; tries < 3000; ++tries) {
            int status = 0;
            if (::waitpid(m_strace, &status, WNOHANG) == m_strace) {
                m_waited = true;
                m_status = status;
                return -1;
            }
            const pid_t cli = child();
            if (cli > 0 && holdsPartIn(cli, folder)) return cli;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // The exit code as a shell gives it (128 + a signal that ended it).
    int wait() {
        if (!m_waited) {
            ::waitpid(m_strace, &m_status, 0);
            m_waited = true;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }
    std::string err() const { return testing::fileBytes(m_err); }

private:
    pid_t child() const {
        std::ifstream children("/proc/" + std::to_string(m_strace) + "/task/" +
                               std::to_string(m_strace) + "/children");
        pid_t pid = -1;
        children >> pid;
        return pid;
    }
    static bool holdsPartIn(pid_t pid, const std::string& folder) {
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (!error && target.string().rfind(folder + "/#", 0) == 0) return true;
        }
        return false;
    }

    std::string m_err;
    pid_t m_strace = -1;
    bool m_waited = false;
    int m_status = 0;
};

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

// A run that fails to name its part 2 because another run (with --force) got there first takes
// back only its own part 1, never the other run's by name.
TEST_F(CliWriteSafety, ARunThatLosesTakesBackOnlyItsOwnParts) {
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
    EXPECT_EQ(other.exitCode, 0) << other.err;
    const std::string part1 = testing::fileBytes(folder + "/movie.part1.avi");
    const std::string part2 = testing::fileBytes(folder + "/movie.part2.avi");
    int status = 0;
    ::waitpid(slow, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2) << testing::fileBytes(err);
    EXPECT_NE(testing::fileBytes(err).find("movie.part2.avi: File exists"), std::string::npos)
        << testing::fileBytes(err);
    EXPECT_EQ(entriesOf(folder),
              (std::vector<std::string>{"movie.avi", "movie.part1.avi", "movie.part2.avi"}));
    EXPECT_TRUE(testing::fileBytes(folder + "/movie.part1.avi") == part1);
    EXPECT_TRUE(testing::fileBytes(folder + "/movie.part2.avi") == part2);
    EXPECT_FALSE(part1.empty());
}

// Every signal that ends a session stops the write with nothing left; SIGKILL, which cannot be
// caught, leaves nothing either (the parts have no name until the commit).
TEST_F(CliWriteSafety, SignalsMidWriteLeaveNothing) {
    if (!haveStrace()) GTEST_SKIP() << "strace is needed";
    const std::string source = copyClip(kMkvClip, m_dir, "movie.mkv");
    const std::string out = m_dir.path("out");
    fs::create_directory(out);
    const int kinds[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL};
    for (const int kind : kinds) {
        SCOPED_TRACE(strsignal(kind));
        SlowRun run("--parts 3 --write --output-dir " + quote(out) + " " + quote(source), m_dir,
                    "pwrite64");
        const pid_t cli = run.pidOnceWriting(out);
        ASSERT_GT(cli, 0) << "the write ended before it could be stopped: " << run.err();
        ::kill(cli, kind);
        const int exitCode = run.wait();
        EXPECT_EQ(exitCode, 128 + kind) << run.err();
        if (kind != SIGKILL) {
            EXPECT_NE(run.err().find("interrupted; no part was left behind"), std::string::npos)
                << run.err();
        }
        EXPECT_TRUE(entriesOf(out).empty());
    }
}

// A source cut short while its parts are written fails the write, with nothing left.
TEST_F(CliWriteSafety, ASourceCutShortMidWriteFails) {
    if (!haveStrace()) GTEST_SKIP() << "strace is needed";
    struct Case {
        size_t clip;
        const char* name;
        const char* slowed;
    };
    const Case cases[] = {{kMkvClip, "movie.mkv", "pwrite64"},
                          {kAviClip, "movie.avi", "write,copy_file_range"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = copyClip(c.clip, dir, c.name);
        const std::string folder = dir.path("src");
        SlowRun run("--parts 3 --write " + quote(source), dir, c.slowed);
        ASSERT_GT(run.pidOnceWriting(folder), 0) << run.err();
        fs::resize_file(source, fs::file_size(source) / 2);
        EXPECT_EQ(run.wait(), 2) << run.err();
        EXPECT_NE(run.err().find("cannot write the parts, none was written"), std::string::npos)
            << run.err();
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{c.name});
    }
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

// Parts written on an ext4 image, which is copied the moment splicor-cli exits (as a power cut
// would leave the disk): after the journal is replayed every part is there, whole.
TEST_F(CliWriteSafety, PartsSurviveAPowerCutRightAfterTheirWrite) {
    if (std::system("command -v mkfs.ext4 >/dev/null && command -v e2fsck >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.ext4 and e2fsck are needed";
    const std::string image = m_dir.path("disk.img");
    const std::string copy = m_dir.path("copy.img");
    const std::string mounted = m_dir.path("disk");
    const std::string replayed = m_dir.path("replayed");
    fs::create_directory(mounted);
    fs::create_directory(replayed);
    if (std::system(("truncate -s 48M " + quote(image) + " && mkfs.ext4 -q " + quote(image) +
                     " && mount -o loop " + quote(image) + " " + quote(mounted) + " 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "no loop device can be mounted here";
    const std::string source = copyClip(kMkvClip, m_dir, "movie.mkv");
    // The source is on the image too, so that the parts are all the image has to take.
    const std::string onImage = mounted + "/movie.mkv";
    fs::copy_file(source, onImage);
    std::system("sync");
    const testing::CommandRun run = runCli("--parts 3 --write " + quote(onImage), m_dir);
    // At once: what the disk holds now is what a power cut would leave.
    const int copied = std::system(("cp " + quote(image) + " " + quote(copy)).c_str());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(copied, 0);
    std::vector<std::string> parts;
    for (int i = 1; i <= 3; ++i) parts.push_back("movie.part" + std::to_string(i) + ".mkv");
    std::vector<std::string> written;
    for (const std::string& part : parts)
        written.push_back(testing::fileBytes(mounted + "/" + part));
    ::umount2(mounted.c_str(), MNT_DETACH);
    // e2fsck replays the journal (exit 1: it corrected the file system).
    const int checked = std::system(("e2fsck -fy " + quote(copy) + " >/dev/null 2>&1").c_str());
    EXPECT_LE(WEXITSTATUS(checked), 1);
    ASSERT_EQ(std::system(("mount -o loop,ro " + quote(copy) + " " + quote(replayed)).c_str()), 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(parts[i]);
        EXPECT_FALSE(written[i].empty());
        EXPECT_TRUE(testing::fileBytes(replayed + "/" + parts[i]) == written[i])
            << "the part is not whole after the power cut";
    }
    ::umount2(replayed.c_str(), MNT_DETACH);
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
    const bool kernelFat = std::system(("mount -o loop " + quote(image) + " " + quote(stick) +
                                        " 2>/dev/null")
                                           .c_str()) == 0;
    if (!kernelFat && std::system(("fusefat -s -o rw+ " + quote(image) + " " + quote(stick) +
                                   " >/dev/null 2>&1")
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
