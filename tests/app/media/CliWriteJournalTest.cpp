// splicor-cli --write names a set of parts as one: an error, a kill or a signal at each step of
// the naming leaves the older set (byte for byte) or the whole new one, never a mix, and no hidden
// file once the next write (or --recover) has run; two writes of one set at once leave one
// movie's whole set.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/media/CliWriteRuns.h"
#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace fs = std::filesystem;
using testing::entriesOf;
using testing::inSystemCall;
using testing::quote;
using testing::TempDir;

using Folder = std::map<std::string, std::string>;  // name → bytes ("" for a folder)

Folder contentsOf(const std::string& dir) {
    Folder folder;
    for (const std::string& name : entriesOf(dir))
        folder[name] =
            fs::is_directory(dir + "/" + name) ? "" : testing::fileBytes(dir + "/" + name);
    return folder;
}

const std::vector<std::string> kParts = {"movie.part1.avi", "movie.part2.avi", "movie.part3.avi"};

class CliSetCommit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveFfmpeg() || !testing::haveStrace())
            GTEST_SKIP() << "ffmpeg, ffprobe and strace are needed";
        for (const size_t clip : {0, 1}) {
            const std::string made = testing::sharedClip(testing::standardClips()[clip]);
            ASSERT_FALSE(made.empty());
            const std::string folder = m_dir.path("src" + std::to_string(clip));
            fs::create_directories(folder);
            fs::copy_file(made, folder + "/movie.avi");
        }
        m_movie = m_dir.path("src0/movie.avi");
        m_other = m_dir.path("src1/movie.avi");
        m_out = m_dir.path("out");
        m_new = setOf(m_movie);
        m_otherSet = setOf(m_other);
    }

    // The three parts of `movie` as a write into an empty folder makes them.
    Folder setOf(const std::string& movie) {
        const std::string folder = m_dir.path("reference");
        fs::remove_all(folder);
        fs::create_directory(folder);
        const testing::CommandRun run = cli(write(movie, folder));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        Folder set = contentsOf(folder);
        EXPECT_EQ(set.size(), 3u);
        return set;
    }

    std::string write(const std::string& movie, const std::string& folder,
                      const std::string& options = "") const {
        return "-q --parts 3 --write " + options + " --output-dir " + quote(folder) + " " +
               quote(movie);
    }
    testing::CommandRun cli(const std::string& arguments, const std::string& strace = "") const {
        const std::string prefix =
            strace.empty()
                ? std::string()
                : testing::kUntraceableLeakCheckOff + "strace -f -qq -o /dev/null " + strace + " ";
        return testing::runCommand(prefix + SPLICOR_CLI + " " + arguments,
                                   m_dir.path("stderr.txt"));
    }

    // An empty output folder, or one holding an older set of three parts.
    Folder prepare(bool older) {
        fs::remove_all(m_out);
        fs::create_directory(m_out);
        for (size_t i = 0; older && i < kParts.size(); ++i)
            std::ofstream(m_out + "/" + kParts[i]) << "older part " << i + 1;
        return contentsOf(m_out);
    }

    TempDir m_dir;
    std::string m_movie, m_other, m_out;
    Folder m_new, m_otherSet;
};

// A naming step as strace counts it: the system call and which of its calls.
struct Step {
    const char* name;
    const char* call;
    int when;
    bool older;                     // over an older set (--force); else into an empty folder
    bool committed = false;         // a kill there comes after the commit
    const char* plainRenames = "";  // strace's options for a file system without rename flags
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }

// The calls of a write's naming, in order: the journal named (renameat2) and the folder flushed
// (fsync), then per part the older part moved aside (renameat2) and the new one linked (linkat),
// the folder flushed, the journal removed (unlinkat: the commit) and flushed, the older parts
// removed.
const Step kSteps[] = {
    {"Fresh_JournalNamed", "renameat2", 1, false},
    {"Fresh_JournalFlushed", "fsync", 1, false},
    {"Fresh_Part1Named", "linkat", 1, false},
    {"Fresh_Part2Named", "linkat", 2, false},
    {"Fresh_Part3Named", "linkat", 3, false},
    {"Fresh_NamesFlushed", "fsync", 2, false},
    {"Fresh_JournalRemoved", "unlinkat", 1, false},
    {"Fresh_CommitFlushed", "fsync", 3, false, true},
    {"Force_JournalNamed", "renameat2", 1, true},
    {"Force_JournalFlushed", "fsync", 1, true},
    {"Force_Older1MovedAside", "renameat2", 2, true},
    {"Force_Part1Named", "linkat", 1, true},
    {"Force_Older2MovedAside", "renameat2", 3, true},
    {"Force_Part2Named", "linkat", 2, true},
    {"Force_Older3MovedAside", "renameat2", 4, true},
    {"Force_Part3Named", "linkat", 3, true},
    {"Force_NamesFlushed", "fsync", 2, true},
    {"Force_JournalRemoved", "unlinkat", 1, true},
    {"Force_CommitFlushed", "fsync", 3, true, true},
    {"Force_Older1Removed", "unlinkat", 2, true, true},
    {"Force_Older3Removed", "unlinkat", 4, true, true},
    // Without rename flags (FUSE file systems) the renames are plain ones.
    {"PlainRenames_JournalNamed", "renameat", 1, true, false, "-e inject=renameat2:error=EINVAL"},
    {"PlainRenames_Older2MovedAside", "renameat", 3, true, false,
     "-e inject=renameat2:error=EINVAL"},
    {"PlainRenames_Part3Named", "linkat", 3, true, false, "-e inject=renameat2:error=EINVAL"},
};

class CliNamingStep : public CliSetCommit, public ::testing::WithParamInterface<Step> {};

// An error at the step: exit 2 with the reason, the older set as it was, nothing else left.
TEST_P(CliNamingStep, AnErrorTakesEverythingBack) {
    const Step& step = GetParam();
    if (step.committed) GTEST_SKIP() << "an error after the commit changes nothing";
    const Folder before = prepare(step.older);
    const std::string log = m_dir.path("strace.txt");
    const testing::CommandRun run = testing::runCommand(
        testing::kUntraceableLeakCheckOff + "strace -f -qq -o " + quote(log) + " " +
            step.plainRenames + " -e inject=" + step.call +
            ":error=ENOSPC:when=" + std::to_string(step.when) + " " + SPLICOR_CLI + " " +
            write(m_movie, m_out, step.older ? "--force" : ""),
        m_dir.path("stderr.txt"));
    EXPECT_NE(testing::fileBytes(log).find("(INJECTED)"), std::string::npos) << "no fault made";
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot write the parts, none was written"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_TRUE(contentsOf(m_out) == before) << testing::linesOf(run.err).size();
}

// A kill at the step, then the next write into the folder (of another movie) or --recover: the
// older set or the whole new one, as the commit was passed or not, and no hidden file.
TEST_P(CliNamingStep, AKillLeavesOneWholeSetAfterTheNextWrite) {
    const Step& step = GetParam();
    for (const bool recover : {true, false}) {
        SCOPED_TRACE(recover ? "--recover" : "the next write");
        const Folder before = prepare(step.older);
        const testing::CommandRun killed =
            cli(write(m_movie, m_out, step.older ? "--force" : ""),
                std::string(step.plainRenames) + " -e inject=" + step.call +
                    ":signal=SIGKILL:when=" + std::to_string(step.when));
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
        Folder after;
        if (recover) {
            const testing::CommandRun run = cli("--recover " + quote(m_out));
            EXPECT_EQ(run.exitCode, 0) << run.err;
            after = contentsOf(m_out);
        } else {
            const std::string other = m_dir.path("src1/other.avi");
            fs::copy_file(m_other, other, fs::copy_options::overwrite_existing);
            const testing::CommandRun run = cli(write(other, m_out));
            EXPECT_EQ(run.exitCode, 0) << run.err;
            after = contentsOf(m_out);
            for (int i = 1; i <= 3; ++i)
                EXPECT_EQ(after.erase("other.part" + std::to_string(i) + ".avi"), 1u);
        }
        EXPECT_TRUE(after == (step.committed ? m_new : before))
            << (step.committed ? "not the new set" : "not the older set");
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, CliNamingStep, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGTERM while the parts are named: before the commit the write is taken back, after it the
// set stays; either way the exit is 143 and the message says which.
TEST_F(CliSetCommit, ASignalWhileNamingFinishesOrTakesBackAndSaysWhich) {
    struct Case {
        const char* name;
        const char* held;  // strace's options: where the write waits for the signal
        long call;
        bool committed;
        const char* says;
    };
    const Case cases[] = {
        {"before the commit", "-e inject=linkat:delay_enter=1000000:when=2", SYS_linkat, false,
         "interrupted; no part was left behind"},
        {"after the commit", "-e inject=unlinkat:delay_enter=1000000:when=2", SYS_unlinkat, true,
         "interrupted once the parts were named; they were written all the same"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Folder before = prepare(true);
        testing::SlowRun run(write(m_movie, m_out, "--force"), m_dir, c.held);
        const pid_t pid = run.pidOnceWriting(m_out);
        ASSERT_GT(pid, 0) << run.err();
        ASSERT_TRUE(inSystemCall(pid, c.call)) << run.err();
        ::kill(pid, SIGTERM);
        EXPECT_EQ(run.wait(), 128 + SIGTERM) << run.err();
        EXPECT_NE(run.err().find(c.says), std::string::npos) << run.err();
        EXPECT_TRUE(contentsOf(m_out) == (c.committed ? m_new : before));
    }
}

// Two --force writes of two movies with one name into one folder at once, each in turn held at
// its flush: the one that comes second is refused with the reason, and the folder holds one
// movie's whole set every time.
TEST_F(CliSetCommit, TwoWritesOfOneSetAtOnceLeaveOneMoviesWholeSet) {
    int refused = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        prepare(true);
        const bool firstHeld = round % 3 != 2;  // the third round runs both unhindered
        const std::string& first = round % 2 ? m_movie : m_other;
        const std::string& second = round % 2 ? m_other : m_movie;
        testing::SlowRun slow(write(first, m_out, "--force"), m_dir,
                              firstHeld ? "-e inject=fdatasync:delay_enter=1500000:when=1" : "");
        // A held write has its set once it holds a part file.
        if (firstHeld) {
            EXPECT_GT(slow.pidOnceWriting(m_out), 0) << slow.err();
        }
        const testing::CommandRun other = cli(write(second, m_out, "--force"));
        const int slowExit = slow.wait();
        EXPECT_TRUE(slowExit == 0 || other.exitCode == 0) << slow.err() << other.err;
        for (const auto& [exitCode, err] :
             {std::pair{slowExit, slow.err()}, std::pair{other.exitCode, other.err}}) {
            if (exitCode != 0) {
                ++refused;
                EXPECT_NE(err.find("is under way; this one is refused"), std::string::npos) << err;
            }
        }
        const Folder after = contentsOf(m_out);
        EXPECT_TRUE(after == m_new || after == m_otherSet) << "a mix of the two movies' parts";
    }
    EXPECT_GT(refused, 0) << "the writes never met";
}

// A FAT32 stick through FUSE (fusefat) has no unnamed files and no rename flags: the parts wait
// under hidden names and every rename is a plain one. A kill at each rename of a --force write,
// then --recover, leaves the older set and no hidden file; past the commit, the new set.
TEST_F(CliSetCommit, AKillOnAFuseStickLeavesOneWholeSet) {
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0)
        GTEST_SKIP() << "fusefat and mkfs.vfat are needed";
    const std::string image = m_dir.path("stick.img");
    ASSERT_EQ(std::system(("truncate -s 40M " + quote(image) + " && mkfs.vfat -F 32 " +
                           quote(image) + " >/dev/null")
                              .c_str()),
              0);
    fs::remove_all(m_out);
    fs::create_directory(m_out);
    if (std::system(("fusefat -s -o rw+ " + quote(image) + " " + quote(m_out) + " >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "fusefat cannot mount a FAT image here";
    struct Unmount {
        std::string folder;
        ~Unmount() { std::system(("fusermount -u " + quote(folder)).c_str()); }
    } unmount{m_out};
    // The journal named, then per part the older one moved aside and the new one named; then
    // the journal removed (the commit) and the first older part.
    const std::pair<const char*, int> kills[] = {{"renameat", 1}, {"renameat", 2}, {"renameat", 3},
                                                 {"renameat", 5}, {"renameat", 7}, {"unlinkat", 1},
                                                 {"unlinkat", 2}};
    for (const auto& [call, when] : kills) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
        for (const std::string& name : entriesOf(m_out)) fs::remove(m_out + "/" + name);
        for (size_t i = 0; i < kParts.size(); ++i)
            std::ofstream(m_out + "/" + kParts[i]) << "older part " << i + 1;
        const Folder before = contentsOf(m_out);
        const testing::CommandRun killed =
            cli(write(m_movie, m_out, "--force"),
                "-e inject=" + std::string(call) + ":signal=SIGKILL:when=" + std::to_string(when));
        EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
        const testing::CommandRun run = cli("--recover " + quote(m_out));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const bool committed = std::string(call) == "unlinkat" && when > 1;
        EXPECT_TRUE(contentsOf(m_out) == (committed ? m_new : before))
            << testing::fileBytes(m_out + "/" + kParts[0]).size();
    }
}

// A power cut mid-commit on ext4: the image is copied while the write is held in its naming (as
// the disk then is), the copy's journal replayed by e2fsck and mounted, and --recover run in it:
// before the commit the older set, after it the new one, and no hidden file.
TEST_F(CliSetCommit, APowerCutMidCommitLeavesOneWholeSetOnExt4) {
    if (!testing::haveExt4Tools())
        GTEST_SKIP() << "mkfs.ext4 and e2fsck are needed";
    const std::string image = m_dir.path("disk.img");
    const std::string copy = m_dir.path("copy.img");
    const std::string disk = m_dir.path("disk");
    const std::string replayed = m_dir.path("replayed");
    fs::create_directory(replayed);
    if (!testing::mountFreshExt4(image, disk))
        GTEST_SKIP() << "no loop device can be mounted here";
    struct Unmount {
        std::string folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmountDisk{disk};
    const std::string movie = disk + "/movie.avi";
    fs::copy_file(m_movie, movie);
    struct Case {
        const char* name;
        const char* held;  // strace's options: where the write waits while the image is copied
        long call;
        bool committed;
    };
    const Case cases[] = {
        {"part 2 being named", "-e inject=linkat:delay_enter=3000000:when=2", SYS_linkat, false},
        {"the older parts being removed", "-e inject=unlinkat:delay_enter=3000000:when=2",
         SYS_unlinkat, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder before;
        for (size_t i = 0; i < kParts.size(); ++i) {
            std::ofstream(disk + "/" + kParts[i]) << "older part " << i + 1;
            before[kParts[i]] = "older part " + std::to_string(i + 1);
        }
        before["movie.avi"] = testing::fileBytes(movie);
        before["lost+found"] = "";
        std::system("sync");
        testing::SlowRun run("-q --parts 3 --write --force " + quote(movie), m_dir, c.held);
        const pid_t pid = run.pidOnceWriting(disk);
        ASSERT_GT(pid, 0) << run.err();
        ASSERT_TRUE(inSystemCall(pid, c.call)) << run.err();
        ASSERT_EQ(std::system(("cp " + quote(image) + " " + quote(copy)).c_str()), 0);
        EXPECT_EQ(run.wait(), 0) << run.err();
        // e2fsck replays the journal (exit 1: it corrected the file system).
        const int checked = std::system(("e2fsck -fy " + quote(copy) + " >/dev/null 2>&1").c_str());
        EXPECT_LE(WEXITSTATUS(checked), 1);
        ASSERT_EQ(std::system(("mount -o loop " + quote(copy) + " " + quote(replayed)).c_str()), 0);
        Unmount unmountCopy{replayed};
        const testing::CommandRun recovered = cli("--recover " + quote(replayed));
        EXPECT_EQ(recovered.exitCode, 0) << recovered.err;
        Folder after = contentsOf(replayed);
        if (c.committed) {
            Folder expected = m_new;
            expected["movie.avi"] = before["movie.avi"];
            expected["lost+found"] = "";
            EXPECT_TRUE(after == expected) << "not the new set";
        } else {
            EXPECT_TRUE(after == before) << "not the older set";
            // The journal was on the disk before the first name was given.
            EXPECT_NE(recovered.err.find("they are taken back"), std::string::npos)
                << recovered.err;
        }
        for (const std::string& part : kParts) fs::remove(disk + "/" + part);
    }
}

// --recover takes nothing but a folder; a folder with nothing to take back stays as it is.
TEST_F(CliSetCommit, RecoverTakesAFolderAlone) {
    const Folder before = prepare(true);
    testing::CommandRun run = cli("--recover " + quote(m_out));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(contentsOf(m_out) == before);
    for (const std::string& wrong :
         {"--recover " + quote(m_out) + " " + quote(m_movie),
          "--recover " + quote(m_out) + " --json", std::string("--recover ''")}) {
        run = cli(wrong);
        EXPECT_EQ(run.exitCode, 64) << wrong;
    }
    run = cli("--recover " + quote(m_dir.path("missing")));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot open the folder"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace splicor
