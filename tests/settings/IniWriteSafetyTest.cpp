// Writing the settings file never loses it: one write per batch, the same result as writing
// key by key, and after every failure the old file byte for byte and no new file left over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "settings/IniFile.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace fs = std::filesystem;
using splicor::testing::fileBytes;
using splicor::testing::TempDir;

// Collects the folder's file names, so a test can show that nothing besides Splicor.ini is left
// behind.
std::set<std::string> names(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.insert(entry.path().filename().string());
    return found;
}

// Holds a foreign comment, CRLF endings, a blank line before [Settings], and a last line "k=v"
// without a line end, so the batch has all of these to preserve.
const std::string kOld =
    "; mine\r\n[Window]\r\nLeft=1\r\nTop=2\r\n\r\n[Settings]\r\nFramerate=25\r\n[Other]\r\nk=v";

// The window's eight keys, as one Save writes them.
const IniEntry kSave[] = {
    {"Window", "Left", "100"},
    {"Window", "Top", "80"},
    {"Settings", "Framerate", "30"},
    {"Settings", "CD Size", "1"},
    {"Settings", "Audio Bitrate", "128"},
    {"Settings", "Half CDs", "no"},
    {"Settings", "First CD half", "no"},
    {"Settings", "1st Value to Clipboard", "no"},
};

// The reference result: each entry is applied through iniWithValue in turn, each call on the
// previous call's output.
std::string sequentially(std::string text, std::span<const IniEntry> entries) {
    for (const IniEntry& entry : entries)
        text = iniWithValue(text, entry.section, entry.key, entry.value);
    return text;
}

struct BatchCase {
    const char* name;
    std::string text;
    std::vector<IniEntry> entries;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class IniBatch : public ::testing::TestWithParam<BatchCase> {};

// One pass over the text gives what writing the keys one after the other gives.
TEST_P(IniBatch, EqualsWritingKeyByKey) {
    const BatchCase& c = GetParam();
    // Every case below compares the batch writer against this key-by-key reference, so the batch
    // follows the single-key rules even on odd input.
    EXPECT_EQ(iniWithValues(c.text, c.entries), sequentially(c.text, c.entries));
}

// The cases cover the following. "interleaved" starts with a bare line "x" and names section "a"
// after "A", which is the same section by case. "sameKeyTwice" writes j and k twice in other case.
// "namesThatReadAsOthers" uses a key "=", an empty key, a section with a leading blank and one
// holding ']', all names that could read back differently. "crInsideLines" has lone CRs inside
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniBatch,
    ::testing::Values(
        BatchCase{"newFile", "", {std::begin(kSave), std::end(kSave)}},
        BatchCase{"foreignLines", kOld, {std::begin(kSave), std::end(kSave)}},
        BatchCase{"byteOrderMarkOnly", "\xEF\xBB\xBF", {std::begin(kSave), std::end(kSave)}},
        BatchCase{"lastLineWithoutEnd", "[Window]\nLeft=1", {std::begin(kSave), std::end(kSave)}},
        BatchCase{"lastLineEndsInCr", "[Settings]\r\nk=1\r", {std::begin(kSave), std::end(kSave)}},
        BatchCase{"sectionLineLast", "[Settings]", {std::begin(kSave), std::end(kSave)}},
        BatchCase{"blankLinesLast", "[Window]\n\n\n", {std::begin(kSave), std::end(kSave)}},
        BatchCase{
            "keyWithoutValueLast", "[S]\nk=", {{"T", "j", "1"}, {"S", "k", "2"}, {"S", "n", "3"}}},
        BatchCase{"missingSectionFirst", "[S]\nk=1", {{"T", "j", "1"}, {"S", "n", "2"}}},
        BatchCase{"interleaved", "x", {{"A", "a", "1"}, {"B", "b", "2"}, {"a", "c", "3"}}},
        BatchCase{"sameKeyTwice",
                  "[S]\nk=1\n",
                  {{"S", "j", "1"}, {"s", "J", "2"}, {"S", "k", "3"}, {"S", "K", "4"}}},
        BatchCase{"secondSectionOfSameName",
                  "[S]\na=1\n[T]\n[s]\nk=2\n",
                  {{"S", "k", "3"}, {"s", "a", "4"}}},
        BatchCase{"keysBeforeAnySection", "k=1\n[S]\n", {{"S", "k", "2"}, {"S", "j", "3"}}},
        BatchCase{"commentsAndBlanks",
                  "[S]\n;k=1\n  \t\n\t[T] ; c\n  k = 'x' \n",
                  {{"T", "k", "y"}, {"S", "k", "z"}}},
        // Writing a key again replaces its value behind the blanks the earlier one began with.
        BatchCase{"leadingBlanksWrittenTwice",
                  "[S]\nk=1\n",
                  {{"S", "k", "\t a"}, {"S", "K", "b"}, {"T", "j", " "}, {"T", "j", "c"}}},
        BatchCase{"namesThatReadAsOthers",
                  "[S]\nk=1\n",
                  {{"S", "=", "a"}, {"S", "", "b"}, {" S", "k", "c"}, {"S]", "[k", "d"}}},
        BatchCase{
            "crInsideLines", "[S]\ra=1\n[T]\rx\nk=1\r\n", {{"T", "k", "2"}, {"S", "a", "3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, OneWriteForTheWholeBatch) {
    // Every byte of the new text goes once into one new file.
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", kOld);
    std::set<int> files;
    size_t bytes = 0;
    // The write function receives each chunk with its file descriptor. Recording the descriptors
    // shows how many files were written to, and summing the bytes shows that nothing was written
    // twice.
    IniFile(path).write(kSave, [&](int fd, const void* data, size_t size) {
        files.insert(fd);
        const ssize_t written = ::write(fd, data, size);
        // A negative result from ::write is clamped to zero, so a failed call adds nothing to the
        // count.
        bytes += static_cast<size_t>(std::max<ssize_t>(written, 0));
        return written;
    });
    const std::string expected = sequentially(kOld, kSave);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(bytes, expected.size());
    EXPECT_EQ(fileBytes(path), expected);
    // Only Splicor.ini remains, so the one file that received the bytes has taken its name.
    EXPECT_EQ(names(dir.path("")), std::set<std::string>{"Splicor.ini"});
}

// A writer that takes `budget` bytes and then fails, as a full disk does.
WriteFunction failingAfter(size_t budget, int error = ENOSPC) {
    // The lambda is mutable so that `budget` shrinks across calls. A call that asks for more than
    // is left writes only the rest; for example, with 40 left, a request for 100 writes 40, and
    // the next call fails with `error`.
    return [budget, error](int fd, const void* data, size_t size) mutable -> ssize_t {
        if (budget == 0) {
            errno = error;
            return -1;
        }
        const ssize_t written = ::write(fd, data, std::min(size, budget));
        if (written > 0) budget -= static_cast<size_t>(written);
        return written;
    };
}

TEST(IniFile, WriteFailingPartWayLeavesTheFileAndNoNewOne) {
    const size_t total = sequentially(kOld, kSave).size();
    // The budgets are: fail before the first byte, after one byte, part way through, and one byte
    // short of the whole text.
    for (size_t budget : {size_t{0}, size_t{1}, size_t{40}, total - 1}) {
        TempDir dir;
        const std::string path = dir.write("Splicor.ini", kOld);
        try {
            IniFile(path).write(kSave, failingAfter(budget));
            FAIL() << "no error after " << budget << " bytes";
        } catch (const SettingsError& error) {
            EXPECT_EQ(error.failed(), SettingsError::Failed::writing);
            // The reason is the errno text of the failing write, and path() names the settings
            // file rather than any temporary one.
            EXPECT_EQ(error.reason(), std::generic_category().message(ENOSPC));
            EXPECT_EQ(error.path(), path);
        }
        EXPECT_EQ(fileBytes(path), kOld) << budget;
        EXPECT_EQ(names(dir.path("")), std::set<std::string>{"Splicor.ini"}) << budget;
    }
}

// A writer that keeps returning 0 bytes must end in an error rather than be called forever, which
// would hang this test.
TEST(IniFile, WriterThatStopsIsAFailure) {
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", kOld);
    EXPECT_THROW(IniFile(path).write(kSave, [](int, const void*, size_t) -> ssize_t { return 0; }),
                 SettingsError);
    EXPECT_EQ(fileBytes(path), kOld);
    EXPECT_EQ(names(dir.path("")), std::set<std::string>{"Splicor.ini"});
}

TEST(IniFile, FileSizeLimitLeavesTheFile) {
    // The limit a shell's ulimit -f sets, in a child so that it binds nothing else.
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", kOld);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, going past the limit makes the write fail with EFBIG instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // 40 bytes is shorter than the new text, so the limit is hit part way through.
        const rlimit limit{40, 40};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            IniFile(path).write(kSave);
        } catch (const SettingsError& error) {
            ::_exit(error.reason() == std::generic_category().message(EFBIG) ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: another reason";
    EXPECT_EQ(fileBytes(path), kOld);
    EXPECT_EQ(names(dir.path("")), std::set<std::string>{"Splicor.ini"});
}

TEST(IniFile, FullFileSystemLeavesTheFile) {
    TempDir dir;
    const std::string mount = dir.path("small");
    fs::create_directory(mount);
    // Mounting needs privilege, so the test is skipped where it cannot get its small file system.
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // 40 KiB of settings: a second copy does not fit in 64 KiB.
    const std::string old = "[Other]\n" + std::string(40 << 10, ';') + "\n" + kOld;
    const std::string path = mount + "/Splicor.ini";
    std::ofstream(path, std::ios::binary) << old;
    std::string reason;
    try {
        IniFile(path).write(kSave);
    } catch (const SettingsError& error) {
        reason = error.reason();
    }
    // Both results are taken before unmounting, because the files vanish from view once the tmpfs
    // is gone.
    const std::string after = fileBytes(path);
    const std::set<std::string> left = names(mount);
    ::umount(mount.c_str());
    EXPECT_EQ(reason, std::generic_category().message(ENOSPC));
    EXPECT_EQ(after, old);
    EXPECT_EQ(left, std::set<std::string>{"Splicor.ini"});
}

// `make` creates an odd object at the path and returns the link target that must still be there
// afterwards, or an empty string when the object is no link.
struct OddFile {
    const char* name;
    // Makes Splicor.ini in the folder; returns what it must still be afterwards.
    std::string (*make)(const std::string& path);
};

void PrintTo(const OddFile& c, std::ostream* out) { *out << c.name; }

class IniOddFile : public ::testing::TestWithParam<OddFile> {};

// Saving into a device or a FIFO could fill the memory or block the window: refused at once.
TEST_P(IniOddFile, IsRefusedAndLeftAlone) {
    TempDir dir;
    const std::string path = dir.path("Splicor.ini");
    const std::string link = GetParam().make(path);
    try {
        IniFile(path).write(kSave);
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.failed(), SettingsError::Failed::writing);
        EXPECT_EQ(error.reason(), "it is not a regular file");
    }
    // Reading such an object gives the default rather than data from the device or FIFO.
    EXPECT_EQ(IniFile(path).readString("Window", "Left", "ERROR"), "ERROR");
    if (!link.empty()) {
        EXPECT_EQ(fs::read_symlink(path).string(), link);
    }
    const std::set<std::string> left = names(dir.path(""));
    EXPECT_EQ(left.count("Splicor.ini"), 1u);
    // Temporary files start with "Splicor.ini.", so none of them may remain.
    for (const std::string& name : left) EXPECT_FALSE(name.starts_with("Splicor.ini.")) << name;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniOddFile,
                         ::testing::Values(OddFile{"linkToDevZero",
                                                   [](const std::string& path) {
                                                       fs::create_symlink("/dev/zero", path);
                                                       return std::string("/dev/zero");
                                                   }},
                                           OddFile{"fifo",
                                                   [](const std::string& path) {
                                                       ::mkfifo(path.c_str(), 0644);
                                                       return std::string();
                                                   }},
                                           OddFile{"linkToFifo",
                                                   [](const std::string& path) {
                                                       // "Splicor.ini-fifo" does not start with
                                                       // "Splicor.ini.", so the leftover check above does
                                                       // not mistake the FIFO for a temporary file.
                                                       const std::string fifo = path + "-fifo";
                                                       ::mkfifo(fifo.c_str(), 0644);
                                                       fs::create_symlink(fifo, path);
                                                       return fifo;
                                                   }},
                                           OddFile{"folder",
                                                   [](const std::string& path) {
                                                       fs::create_directory(path);
                                                       return std::string();
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, FileFarBeyondSettingsIsRefusedUntouched) {
    TempDir dir;
    const std::string path = dir.path("Splicor.ini");
    { std::ofstream(path, std::ios::binary) << "[Window]\nLeft=1\n"; }
    // One byte more than kLargestFile is the smallest size that must be refused.
    const auto size = static_cast<uintmax_t>(IniFile::kLargestFile + 1);
    fs::resize_file(path, size);  // a hole: no disk used
    try {
        IniFile(path).write(kSave);
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        // The refusal comes while reading, before any new file is made.
        EXPECT_EQ(error.failed(), SettingsError::Failed::reading);
    }
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(IniFile(path).readString("Window", "Left", "ERROR"), "ERROR");
    // The first 16 bytes are exactly the text written before the resize, so the file's head is
    // unchanged.
    std::ifstream in(path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), 16);
    EXPECT_EQ(head, "[Window]\nLeft=1\n");
    EXPECT_EQ(names(dir.path("")), std::set<std::string>{"Splicor.ini"});
}

TEST(IniFile, LargeFileIsReadAndWrittenWhole) {
    // 50 MB of blank lines between the sections: every byte comes through.
    TempDir dir;
    // 50 << 20 is 52,428,800 newline bytes.
    const std::string padding(50 << 20, '\n');
    const std::string old = "[Window]\nLeft=1\n" + padding + "[Settings]\nFramerate=30\n";
    const std::string path = dir.write("Splicor.ini", old);
    EXPECT_EQ(IniFile(path).readString("Settings", "Framerate", "ERROR"), "30");
    IniFile(path).write(kSave);
    // Left is replaced and Top is added right after it, ahead of the padding. Framerate already
    // holds 30, so its line is unchanged, and the other Settings keys follow it.
    EXPECT_EQ(fileBytes(path),
              "[Window]\nLeft=100\nTop=80\n" + padding +
                  "[Settings]\nFramerate=30\nCD Size=1\nAudio Bitrate=128\nHalf CDs=no\n"
                  "First CD half=no\n1st Value to Clipboard=no\n");
}

TEST(IniFile, KeepsThePermissionsOfTheFile) {
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", kOld);
    ::chmod(path.c_str(), 0640);
    IniFile(path).write(kSave);
    struct stat status {};
    ::stat(path.c_str(), &status);
    // The 07777 mask keeps the permission bits (including the setuid, setgid and sticky bits) and
    // drops the file type.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(IniFile, LeftoversOfAKilledWriteAreRemoved) {
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", kOld);
    // Names removed as leftovers: "Splicor.ini." followed by exactly 16 lowercase hex digits.
    // Names kept: uppercase digits, 15 or 17 digits, a non-hex suffix, another base name, or a
    // blank inside.
    const char* const ours[] = {"Splicor.ini.0123456789abcdef", "Splicor.ini.ffffffffffffffff"};
    const char* const others[] = {"Splicor.ini.0123456789ABCDEF",  "Splicor.ini.0123456789abcde",
                                  "Splicor.ini.0123456789abcdef0", "Splicor.ini.bak",
                                  "Other.ini.0123456789abcdef",    "Splicor.ini.012345678 abcdef"};
    for (const char* name : ours) dir.write(name, "[Window]\nLe");
    for (const char* name : others) dir.write(name, "keep");
    // One of our names that is a link, and one that a running write still holds.
    fs::create_symlink(path, dir.path("Splicor.ini.aaaaaaaaaaaaaaaa"));
    const std::string held = dir.write("Splicor.ini.bbbbbbbbbbbbbbbb", "[Window]\n");
    const int holder = ::open(held.c_str(), O_RDONLY);
    // Holding an exclusive flock on a name of the leftover form shows that a locked file is kept;
    // ASSERT stops the test if the lock cannot be taken.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    IniFile(path).removeLeftovers();
    std::set<std::string> expected(std::begin(others), std::end(others));
    expected.insert(
        {"Splicor.ini", "Splicor.ini.aaaaaaaaaaaaaaaa", "Splicor.ini.bbbbbbbbbbbbbbbb"});
    EXPECT_EQ(names(dir.path("")), expected);
    // Removing leftovers leaves the settings file itself untouched.
    EXPECT_EQ(fileBytes(path), kOld);
    ::close(holder);

    // A write removes them too, once nothing holds them.
    dir.write(ours[0], "[Window]\nLe");
    // The lock was released above, so this write clears the held file together with the new
    // leftover.
    IniFile(path).write(kSave);
    expected.erase("Splicor.ini.bbbbbbbbbbbbbbbb");
    EXPECT_EQ(names(dir.path("")), expected);
}

}  // namespace
}  // namespace splicor
