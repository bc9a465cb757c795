// splicor-cli --write through each of its writers (the AVI, Matroska and MP4 chunk copies and
// libavformat's muxers) when the write goes wrong midway: signals, a source that changes, a full
// disk, failing system calls (strace -e inject=), a kernel that cannot copy between files, a
// power cut. A failed write leaves nothing of itself; a write that succeeds leaves whole parts.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "app/media/CliWriteRuns.h"
#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace fs = std::filesystem;
using testing::ClipSpec;
using testing::CommandRun;
using testing::entriesOf;
using testing::inSystemCall;
using testing::quote;
using testing::TempDir;

struct WriterCase {
    const char* name;
    const char* writer;  // the report's "writer" for every part
    ClipSpec clip;
    // The system calls that put bytes into its parts (strace's names): the writer's own bytes,
    // its first call for each part, and those it copies.
    const char* ownBytes;
    const char* copiedBytes;
    const char* declined = "";  // what splicor-cli says of the copy that left the file
    std::string writes() const {
        return ownBytes == std::string(copiedBytes) ? ownBytes
                                                    : std::string(ownBytes) + "," + copiedBytes;
    }
};

void PrintTo(const WriterCase& row, std::ostream* out) { *out << row.name; }

// A Matroska file with PCM audio is one our Matroska reader leaves to libavformat.
const std::vector<WriterCase>& writerCases() {
    static const std::vector<WriterCase> rows = {
        {"AviCopy", "avi-copy", testing::standardClips()[0], "write", "copy_file_range"},
        {"MatroskaCopy", "matroska-copy", testing::standardClips()[2], "write", "copy_file_range"},
        {"Mp4Copy", "mp4-copy", testing::standardClips()[3], "write", "copy_file_range"},
        {"Libavformat",
         "libavformat",
         {"h264pcm", "mkv", "25", "-c:v libx264 -preset veryfast -g 25", "-c:a pcm_s16le", 12},
         "pwrite64",
         "pwrite64",
         "the Matroska copy does not take it (the codec A_PCM/INT/LIT"},
    };
    return rows;
}

std::string rowName(const ::testing::TestParamInfo<WriterCase>& info) { return info.param.name; }

std::set<std::string> namesIn(const std::string& list) {
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');) names.insert(name);
    return names;
}

// splicor-cli after the shell's `shellFirst`, under strace where straceOptions are given.
CommandRun runCli(const std::string& arguments, const TempDir& dir,
                  const std::string& straceOptions = "", const std::string& shellFirst = "") {
    const std::string prefix = straceOptions.empty() ? std::string()
                                                     : testing::kUntraceableLeakCheckOff +
                                                           "strace -f -qq " + straceOptions + " ";
    return testing::runCommand(shellFirst + prefix + SPLICOR_CLI + " " + arguments,
                               dir.path("stderr.txt"));
}

// The row's clip copied into dir as src/movie.<extension>; "" when it cannot be made.
std::string copySource(const WriterCase& row, const TempDir& dir) {
    const std::string clip = testing::sharedClip(row.clip);
    if (clip.empty()) return {};
    fs::create_directories(dir.path("src"));
    const std::string path = dir.path(std::string("src/movie.") + row.clip.extension);
    fs::copy_file(clip, path);
    return path;
}

class CliWriteFaults : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override {
        if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        m_source = copySource(GetParam(), m_dir);
        ASSERT_FALSE(m_source.empty()) << "cannot make " << GetParam().clip.name;
    }

    std::string writeInto(const std::string& folder, const std::string& options = "") const {
        fs::create_directories(folder);
        return options + " --parts 3 --write --output-dir " + quote(folder) + " " + quote(m_source);
    }
    std::vector<std::string> partNames() const {
        std::vector<std::string> names;
        for (int i = 1; i <= 3; ++i)
            names.push_back("movie.part" + std::to_string(i) + "." + GetParam().clip.extension);
        return names;
    }

    TempDir m_dir;
    std::string m_source;
};

// The row goes through the writer it is named for, and the system calls that write its parts'
// bytes are those it names, which the tests below hold up and fail (strace -y names the files).
TEST_P(CliWriteFaults, PartsAreWrittenByTheRowsWriterThroughItsCalls) {
    if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed";
    const std::string out = m_dir.path("out");
    const std::string log = m_dir.path("strace.txt");
    const CommandRun run =
        runCli(writeInto(out, "--json"), m_dir,
               "-y -o " + quote(log) +
                   " -e trace=write,writev,pwrite64,pwritev,pwritev2,copy_file_range,sendfile,"
                   "splice");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    ASSERT_EQ(report["parts"].size(), 3u) << run.out;
    for (const auto& part : report["parts"]) EXPECT_EQ(part["writer"], GetParam().writer);
    if (*GetParam().declined) {
        EXPECT_NE(run.err.find(GetParam().declined), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err.find("does not take it"), std::string::npos) << run.err;
    }
    EXPECT_EQ(entriesOf(out), partNames());
    std::set<std::string> used;
    for (const std::string& line : testing::linesOf(testing::fileBytes(log))) {
        if (line.find(out + "/#") == std::string::npos) continue;
        const size_t name = line.find_first_not_of("0123456789 ");
        used.insert(line.substr(name, line.find('(') - name));
    }
    EXPECT_EQ(used, namesIn(GetParam().writes()));
}

// The rows whose writer copies inside the kernel.
std::vector<WriterCase> kernelCopyCases() {
    std::vector<WriterCase> rows;
    for (const WriterCase& row : writerCases())
        if (std::string(row.copiedBytes) == "copy_file_range") rows.push_back(row);
    return rows;
}

class CliKernelCopy : public CliWriteFaults {};

// Where copy_file_range cannot copy between the two files (older kernels, across file
// systems), the copies go through memory and write the same parts.
TEST_P(CliKernelCopy, PartsAreTheSameWhereTheKernelCannotCopy) {
    if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed";
    const CommandRun plain = runCli(writeInto(m_dir.path("plain")), m_dir);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::string log = m_dir.path("strace.txt");
    const CommandRun refused = runCli(
        writeInto(m_dir.path("refused")), m_dir,
        "-o " + quote(log) + " -e trace=copy_file_range -e inject=copy_file_range:error=EXDEV");
    ASSERT_EQ(refused.exitCode, 0) << refused.err;
    EXPECT_NE(testing::fileBytes(log).find("(INJECTED)"), std::string::npos);
    ASSERT_EQ(entriesOf(m_dir.path("refused")), partNames());
    for (const std::string& part : partNames()) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(testing::fileBytes(m_dir.path("refused/" + part)) ==
                    testing::fileBytes(m_dir.path("plain/" + part)));
    }
}

// Every signal that ends a session stops the write with nothing left; SIGKILL, which cannot be
// caught, leaves nothing either (the parts have no name until the commit).
TEST_P(CliWriteFaults, SignalsMidWriteLeaveNothing) {
    if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed";
    const std::string out = m_dir.path("out");
    for (const int kind : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        SCOPED_TRACE(strsignal(kind));
        testing::SlowRun run(writeInto(out), m_dir, testing::heldInSecondCall(GetParam().writes()));
        const pid_t cli = run.pidOnceWriting(out);
        ASSERT_GT(cli, 0) << "the write ended before it could be stopped: " << run.err();
        ::kill(cli, kind);
        EXPECT_EQ(run.wait(), 128 + kind) << run.err();
        if (kind != SIGKILL) {
            EXPECT_NE(run.err().find("interrupted; no part was left behind"), std::string::npos)
                << run.err();
        }
        EXPECT_TRUE(entriesOf(out).empty());
    }
}

// The flush before the parts are named takes seconds for large parts: a signal then still
// stops the write, and no part is named.
TEST_P(CliWriteFaults, ASignalWhileThePartsAreFlushedLeavesNothing) {
    if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed";
    const std::string out = m_dir.path("out");
    testing::SlowRun run(writeInto(out), m_dir, testing::heldInSecondCall("fdatasync", 2000000));
    const pid_t cli = run.pidOnceWriting(out);
    ASSERT_GT(cli, 0) << "the write ended before it could be stopped: " << run.err();
    ASSERT_TRUE(inSystemCall(cli, SYS_fdatasync)) << run.err();
    ::kill(cli, SIGINT);
    EXPECT_EQ(run.wait(), 128 + SIGINT) << run.err();
    EXPECT_NE(run.err().find("interrupted; no part was left behind"), std::string::npos)
        << run.err();
    EXPECT_TRUE(entriesOf(out).empty());
}

// A source cut short, grown or overwritten while its parts are written fails the write, with
// nothing left beside it.
TEST_P(CliWriteFaults, ASourceThatChangesMidWriteFails) {
    if (!testing::haveStrace()) GTEST_SKIP() << "strace is needed";
    struct Change {
        const char* name;
        std::function<void(const std::string&)> apply;
    };
    const Change changes[] = {
        {"cut short",
         [](const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
        {"grown",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << std::string(65536, '\0');
         }},
        {"overwritten in place",
         [](const std::string& path) {
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
             file << std::string(4096, 'x');
         }},
    };
    const std::string folder = m_dir.path("src");
    const std::string name = fs::path(m_source).filename().string();
    const std::string bytes = testing::fileBytes(m_source);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        std::ofstream(m_source, std::ios::binary | std::ios::trunc) << bytes;
        testing::SlowRun run("--parts 3 --write " + quote(m_source), m_dir,
                             testing::heldInSecondCall(GetParam().writes()));
        ASSERT_GT(run.pidOnceWriting(folder), 0) << run.err();
        change.apply(m_source);
        EXPECT_EQ(run.wait(), 2) << run.err();
        EXPECT_NE(run.err().find("cannot write the parts, none was written"), std::string::npos)
            << run.err();
        EXPECT_EQ(entriesOf(folder), std::vector<std::string>{name});
    }
}

// A disk that fills up after the first part fits: no part is left, the first one neither.
TEST_P(CliWriteFaults, AFullDiskMidWriteLeavesNothing) {
    const std::string tiny = m_dir.path("tiny");
    fs::create_directory(tiny);
    const std::string size = "size=" + std::to_string(fs::file_size(m_source) / 2 / 4096 * 4096);
    if (::mount("tmpfs", tiny.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const CommandRun run = runCli(writeInto(tiny), m_dir);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot write the parts, none was written"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_TRUE(entriesOf(tiny).empty());
    ::umount(tiny.c_str());
}

// A file size limit (ulimit -f) below a part's size: each writer's call past it fails with
// EFBIG (SIGXFSZ is ignored), and no part is left.
TEST_P(CliWriteFaults, AFileSizeLimitLeavesNothing) {
    const std::string out = m_dir.path("out");
    // Half a part's bytes, in the shell's blocks of 512 or 1024 bytes alike.
    const std::string blocks = std::to_string(fs::file_size(m_source) / 6 / 1024);
    const CommandRun run = runCli(writeInto(out), m_dir, "", "ulimit -f " + blocks + "; ");
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot write the parts, none was written"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_TRUE(entriesOf(out).empty());
}

// Parts written on an ext4 image, which is copied the moment splicor-cli exits (as a power cut
// would leave the disk): after the journal is replayed every part is there, whole.
TEST_P(CliWriteFaults, PartsSurviveAPowerCutRightAfterTheirWrite) {
    if (!testing::haveExt4Tools())
        GTEST_SKIP() << "mkfs.ext4 and e2fsck are needed";
    const std::string image = m_dir.path("disk.img");
    const std::string copy = m_dir.path("copy.img");
    const std::string mounted = m_dir.path("disk");
    const std::string replayed = m_dir.path("replayed");
    fs::create_directory(replayed);
    if (!testing::mountFreshExt4(image, mounted))
        GTEST_SKIP() << "no loop device can be mounted here";
    // The source is on the image too, so that the parts are all the image has to take.
    const std::string onImage = mounted + "/" + fs::path(m_source).filename().string();
    fs::copy_file(m_source, onImage);
    std::system("sync");
    const CommandRun run = runCli("--parts 3 --write " + quote(onImage), m_dir);
    // At once: what the disk holds now is what a power cut would leave.
    const int copied = std::system(("cp " + quote(image) + " " + quote(copy)).c_str());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(copied, 0);
    std::vector<std::string> written;
    for (const std::string& part : partNames())
        written.push_back(testing::fileBytes(mounted + "/" + part));
    ::umount2(mounted.c_str(), MNT_DETACH);
    // e2fsck replays the journal (exit 1: it corrected the file system).
    const int checked = std::system(("e2fsck -fy " + quote(copy) + " >/dev/null 2>&1").c_str());
    EXPECT_LE(WEXITSTATUS(checked), 1);
    ASSERT_EQ(std::system(("mount -o loop,ro " + quote(copy) + " " + quote(replayed)).c_str()), 0);
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(partNames()[i]);
        EXPECT_FALSE(written[i].empty());
        EXPECT_TRUE(testing::fileBytes(replayed + "/" + partNames()[i]) == written[i])
            << "the part is not whole after the power cut";
    }
    ::umount2(replayed.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Writers, CliWriteFaults, ::testing::ValuesIn(writerCases()), rowName);
INSTANTIATE_TEST_SUITE_P(Writers, CliKernelCopy, ::testing::ValuesIn(kernelCopyCases()), rowName);

// A system call of the write that fails once, and what the message must say.
struct Fault {
    const char* name;
    std::string (*inject)(const WriterCase& row);  // strace's options
    const char* says;                              // with PART2 for the second part's path
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

const Fault kFaults[] = {
    // Each writer's first write is part 1's start; a later write() might be the error message.
    {"TheFirstWriteFindsNoSpace",
     [](const WriterCase& row) {
         return "-e trace=" + std::string(row.ownBytes) + " -e inject=" + row.ownBytes +
                ":error=ENOSPC:when=1";
     },
     "No space left on device"},
    {"ALaterCopyFindsNoSpace",
     [](const WriterCase& row) {
         return "-e trace=" + std::string(row.copiedBytes) + " -e inject=" + row.copiedBytes +
                ":error=ENOSPC:when=3";
     },
     "No space left on device"},
    {"FlushingPartTwoFails",
     [](const WriterCase&) {
         return std::string("-e trace=fdatasync -e inject=fdatasync:error=EIO:when=2");
     },
     "cannot write PART2: Input/output error"},
    {"NamingPartTwoFails",
     [](const WriterCase&) {
         return std::string("-e trace=linkat -e inject=linkat:error=EIO:when=2");
     },
     "cannot name PART2: Input/output error"},
    {"FlushingTheFolderFails",
     [](const WriterCase&) {
         return std::string("-e trace=fsync -e inject=fsync:error=EIO:when=1");
     },
     "cannot write the names of the parts in"},
};

class CliInjectedFault : public ::testing::TestWithParam<std::tuple<WriterCase, Fault>> {};

TEST_P(CliInjectedFault, FailsWithTheReasonAndLeavesNothing) {
    const auto& [row, fault] = GetParam();
    if (!testing::haveFfmpeg() || !testing::haveStrace())
        GTEST_SKIP() << "ffmpeg, ffprobe and strace are needed";
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized splicor-cli's runtime writes through a pipe of its own to probe memory, so its
    // first write() need not be the part's (and the runtime stops on the injected error). The
    // build without sanitizers runs this row.
    if (std::string(fault.name) == "TheFirstWriteFindsNoSpace")
        GTEST_SKIP() << "the sanitizer runtime makes writes of its own";
#endif
    TempDir dir;
    const std::string source = copySource(row, dir);
    ASSERT_FALSE(source.empty());
    const std::string out = dir.path("out");
    fs::create_directory(out);
    const std::string log = dir.path("strace.txt");
    const CommandRun run =
        runCli("--parts 3 --write --output-dir " + quote(out) + " " + quote(source), dir,
               "-o " + quote(log) + " " + fault.inject(row));
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(testing::fileBytes(log).find("(INJECTED)"), std::string::npos)
        << "the fault was not made";
    std::string says = fault.says;
    if (const size_t at = says.find("PART2"); at != std::string::npos)
        says.replace(at, 5, out + "/movie.part2." + row.clip.extension);
    EXPECT_NE(run.err.find("cannot write the parts, none was written"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    EXPECT_TRUE(entriesOf(out).empty());
    EXPECT_EQ(entriesOf(dir.path("src")),
              std::vector<std::string>{fs::path(source).filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Writers, CliInjectedFault,
                         ::testing::Combine(::testing::ValuesIn(writerCases()),
                                            ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace splicor
