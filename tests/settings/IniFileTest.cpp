// The INI engine: lookup and writing with the rules of the classic profile functions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "settings/IniFile.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using splicor::testing::fileBytes;
using splicor::testing::TempDir;

// One lookup case: `text` is parsed by iniValue with "ERROR" as the default, so an `expected` of
// "ERROR" means the key must not be found; `name` becomes the test's name.
struct ReadCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
};

// Test names carry the case's name; the printout need not repeat the bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class IniRead : public ::testing::TestWithParam<ReadCase> {};

// The default is the literal "ERROR", so a miss shows as that string rather than as an empty
// value, which is itself a valid result (see emptyValue).
TEST_P(IniRead, FindsTheValue) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(iniValue(c.text, c.section, c.key, "ERROR"), c.expected);
}

// These cases pin down the lookup rules. Section and key names match without regard to case.
// Blanks and tabs around names and values are trimmed. Exactly one matching pair of outer quotes
// is stripped, so ""yes"" reads as "yes" with its quotes, while unmatched quotes stay. The first
// of two equal keys wins. Only the first section of a name is searched (firstSectionOnly). Comment
// lines, lines without '=' and keys before any section are no keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"plain", "[Settings]\nFramerate=25\n", "Settings", "Framerate", "25"},
        ReadCase{"sectionCase", "[settings]\nFramerate=25\n", "Settings", "Framerate", "25"},
        ReadCase{"keyCase", "[Settings]\nFRAMErate=25\n", "Settings", "Framerate", "25"},
        ReadCase{"keyWithBlank", "[Settings]\nCD Size=2\n", "Settings", "cd size", "2"},
        ReadCase{"blanksAround", "[ Settings ]\n  Framerate  =\t 23.976 \t\n", "Settings",
                 "Framerate", "23.976"},
        ReadCase{"doubleQuotes", "[S]\nk=\" 25 \"\n", "S", "k", " 25 "},
        ReadCase{"singleQuotes", "[S]\nk='yes'\n", "S", "k", "yes"},
        ReadCase{"onePairOnly", "[S]\nk=\"\"yes\"\"\n", "S", "k", "\"yes\""},
        ReadCase{"unmatchedQuotes", "[S]\nk=\"yes'\n", "S", "k", "\"yes'"},
        ReadCase{"loneQuote", "[S]\nk=\"\n", "S", "k", "\""},
        ReadCase{"emptyValue", "[S]\nk=\n", "S", "k", ""},
        ReadCase{"valueWithEquals", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ReadCase{"crlf", "[S]\r\nk=yes\r\n", "S", "k", "yes"},
        ReadCase{"noFinalLineEnd", "[S]\nk=yes", "S", "k", "yes"},
        ReadCase{"byteOrderMark", "\xEF\xBB\xBF[S]\nk=yes\n", "S", "k", "yes"},
        ReadCase{"utf8Bytes", "[S]\nk=25 \xC3\xA4\n", "S", "k", "25 \xC3\xA4"},
        ReadCase{"firstOfTwoKeys", "[S]\nk=1\nK=2\n", "S", "k", "1"},
        ReadCase{"firstSectionOnly", "[S]\na=1\n[S]\nk=2\n", "S", "k", "ERROR"},
        ReadCase{"otherSection", "[Window]\nk=1\n[S]\nj=2\n", "S", "k", "ERROR"},
        ReadCase{"beforeAnySection", "k=1\n[S]\n", "S", "k", "ERROR"},
        ReadCase{"missingSection", "[Window]\nLeft=1\n", "Settings", "Left", "ERROR"},
        ReadCase{"commentIsNoKey", "[S]\n;k=1\n", "S", "k", "ERROR"},
        ReadCase{"lineWithoutEquals", "[S]\nk\n", "S", "k", "ERROR"},
        ReadCase{"emptyText", "", "S", "k", "ERROR"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing path is reported by exists() as false, and readString falls back to the default
// instead of throwing, both for a missing file and for a path that is a directory.
TEST(IniFile, MissingOrUnreadableFileGivesTheDefault) {
    TempDir dir;
    EXPECT_FALSE(IniFile(dir.path("none.ini")).exists());
    EXPECT_EQ(IniFile(dir.path("none.ini")).readString("Settings", "Half CDs", "no"), "no");
    // A folder of that name cannot be read as a file.
    std::filesystem::create_directory(dir.path("folder.ini"));
    EXPECT_EQ(IniFile(dir.path("folder.ini")).readString("S", "k", "ERROR"), "ERROR");
}

TEST(IniFile, WritesANewFileInOrder) {
    TempDir dir;
    // The file does not exist yet; the first writeString creates it.
    IniFile ini(dir.path("Splicor.ini"));
    ini.writeString("Window", "Left", "100");
    ini.writeString("Window", "Top", "80");
    ini.writeString("Settings", "Framerate", "25");
    ini.writeString("Settings", "CD Size", "1");
    EXPECT_TRUE(ini.exists());
    // New keys follow in call order, and a second new section is set off from the first by one
    // blank line.
    EXPECT_EQ(fileBytes(dir.path("Splicor.ini")),
              "[Window]\nLeft=100\nTop=80\n\n[Settings]\nFramerate=25\nCD Size=1\n");
    // Reading back uses other letter case, so the written names still match case-insensitively.
    EXPECT_EQ(ini.readString("settings", "cd size", "ERROR"), "1");
}

// `before` is put on disk, one key is written, and the file must then hold exactly `after`.
struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyTheKey) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", c.before);
    IniFile(path).writeString(c.section, c.key, c.value);
    EXPECT_EQ(fileBytes(path), c.after);
    // Every case must also read back its own value, so the written line stays parseable.
    EXPECT_EQ(IniFile(path).readString(c.section, c.key, "ERROR"), c.value);
}

// These cases pin down the writing rules. The file's own line ending (CRLF or LF) is reused for
// new lines. An existing key keeps its spelling, indentation and spacing around '=', while its old
// value and any trailing comment are replaced (keepsNameAndSpacing drops "; old"). A new key goes
// right after the section's last key line, ahead of trailing comments and blank lines. A new
// section is preceded by one blank line unless the file already ends with one. A section name
// inside a comment does not count, and a byte order mark is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"replaceInPlace",
                  "; mine\r\n[Window]\r\nLeft=1\r\nTop=2\r\n[Settings]\r\nFramerate=25\r\n",
                  "Window", "Left", "100",
                  "; mine\r\n[Window]\r\nLeft=100\r\nTop=2\r\n[Settings]\r\nFramerate=25\r\n"},
        WriteCase{"keepsNameAndSpacing", "[settings]\n  framerate = \"25\" ; old\nx=1\n",
                  "Settings", "Framerate", "30", "[settings]\n  framerate = 30\nx=1\n"},
        WriteCase{"appendAfterLastKey", "[Settings]\nFramerate=25\n; about this\n\n[Other]\nk=v\n",
                  "Settings", "Half CDs", "no",
                  "[Settings]\nFramerate=25\nHalf CDs=no\n; about this\n\n[Other]\nk=v\n"},
        WriteCase{"appendToEmptySection", "[Settings]\n\n[Other]\n", "Settings", "k", "v",
                  "[Settings]\nk=v\n\n[Other]\n"},
        WriteCase{"appendToLastLineWithoutEnd", "[Settings]\r\nFramerate=25", "Settings", "k", "v",
                  "[Settings]\r\nFramerate=25\r\nk=v\r\n"},
        WriteCase{"appendSection", "[Window]\nLeft=1\n", "Settings", "k", "v",
                  "[Window]\nLeft=1\n\n[Settings]\nk=v\n"},
        WriteCase{"appendSectionAfterBlankLine", "[Window]\r\nLeft=1\r\n\r\n", "Settings", "k", "v",
                  "[Window]\r\nLeft=1\r\n\r\n[Settings]\r\nk=v\r\n"},
        WriteCase{"appendSectionWithoutFinalEnd", "[Window]\nLeft=1", "Settings", "k", "v",
                  "[Window]\nLeft=1\n\n[Settings]\nk=v\n"},
        WriteCase{"sectionOnlyInComment", "; [Settings]\n", "Settings", "k", "v",
                  "; [Settings]\n\n[Settings]\nk=v\n"},
        WriteCase{"emptyFile", "", "S", "k", "v", "[S]\nk=v\n"},
        WriteCase{"keepsByteOrderMark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "2",
                  "\xEF\xBB\xBF[S]\nk=2\n"},
        WriteCase{"utf8Value", "[S]\nk=1\n", "S", "k", "25 \xC3\xA4", "[S]\nk=25 \xC3\xA4\n"},
        WriteCase{"emptyValue", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, ValueWithLineBreakIsRefusedAndLeavesTheFile) {
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", "[S]\nk=1\n");
    // Were it accepted, "2\n[Evil]" would put a new section header into the file; the write throws
    // instead and the bytes stay as they were.
    EXPECT_THROW(IniFile(path).writeString("S", "k", "2\n[Evil]"), SettingsError);
    EXPECT_EQ(fileBytes(path), "[S]\nk=1\n");
}

TEST(IniFile, EachWriteReadsTheFileAgain) {
    TempDir dir;
    const std::string path = dir.path("Splicor.ini");
    IniFile ini(path);
    ini.writeString("S", "a", "1");
    // The file changes behind the object between its two writes; the second write keeps the added
    // comment, so each write starts from the file's current bytes.
    dir.write("Splicor.ini", "[S]\na=1\n; added meanwhile\n");
    ini.writeString("S", "b", "2");
    EXPECT_EQ(fileBytes(path), "[S]\na=1\nb=2\n; added meanwhile\n");
}

TEST(IniFile, LinkedFileIsRewrittenThroughTheLink) {
    TempDir dir;
    const std::string real = dir.write("real.ini", "[S]\nk=1\n");
    std::filesystem::create_symlink(real, dir.path("Splicor.ini"));
    IniFile(dir.path("Splicor.ini")).writeString("S", "k", "2");
    // The link itself survives and only its target gets the new text.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("Splicor.ini")));
    EXPECT_EQ(fileBytes(real), "[S]\nk=2\n");
}

// A link to a file not there yet: the file is created where the link points, the link stays.
TEST(IniFile, DanglingLinkIsWrittenThrough) {
    TempDir dir;
    std::filesystem::create_directory(dir.path("config"));
    // The link target is relative, so it resolves against the link's own folder, to
    // config/real.ini, which does not exist yet.
    std::filesystem::create_symlink("config/real.ini", dir.path("Splicor.ini"));
    IniFile(dir.path("Splicor.ini")).writeString("S", "k", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("Splicor.ini")));
    EXPECT_EQ(fileBytes(dir.path("config/real.ini")), "[S]\nk=2\n");
    EXPECT_EQ(IniFile(dir.path("Splicor.ini")).readString("S", "k", ""), "2");
}

// Text this writer cannot edit is refused, byte for byte as it was, with the reason.
TEST(IniFile, TextThatIsNotAsciiCompatibleIsNotWrittenOver) {
    // `bytes` is a std::string built with an explicit length, because the embedded zero bytes
    // would end a C string early; for example, the UTF-16 LE case holds 10 bytes.
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"UTF-16 LE", std::string("\xFF\xFE[\0S\0]\0\n\0", 10),
         "it is UTF-16 text, which Splicor cannot edit; save it as UTF-8"},
        {"UTF-16 BE", std::string("\xFE\xFF\0[\0S\0]\0\n", 10),
         "it is UTF-16 text, which Splicor cannot edit; save it as UTF-8"},
        {"zero bytes", std::string("[S]\nk=\0\n", 8), "it holds zero bytes: it is no text file"},
    };
    // ADD_FAILURE instead of FAIL lets the loop go on, so the byte comparison below still runs for
    // every case even when a write goes through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.write("Splicor.ini", c.bytes);
        try {
            IniFile(path).writeString("S", "k", "2");
            ADD_FAILURE() << "written";
        } catch (const SettingsError& error) {
            EXPECT_EQ(error.reason(), c.reason);
        }
        EXPECT_EQ(fileBytes(path), c.bytes);
    }
}

// The would-be parent folder is a regular file, so the path cannot be created. The error must
// carry the exact path, name it in what(), and give a non-empty reason.
TEST(IniFile, FolderThatIsNoFolderFailsWithTheName) {
    TempDir dir;
    const std::string notAFolder = dir.write("plain", "x");
    const std::string path = notAFolder + "/Splicor.ini";
    try {
        IniFile(path).writeString("Window", "Left", "1");
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        EXPECT_EQ(error.path(), path);
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
        EXPECT_FALSE(error.reason().empty());
    }
}

// Counts the folder's entries, to show that a failed write left no extra file behind.
size_t entries(const std::string& folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                             std::filesystem::directory_iterator()));
}

// A folder that refuses new files; root needs the immutable flag for that.
class ReadOnlyFolder : public ::testing::Test {
protected:
    // False when this user can still create files there.
    bool makeReadOnly() {
        ::chmod(m_dir.path("").c_str(), 0555);
        // For root, mode 0555 does not stop file creation, so the immutable flag is tried as well;
        // m_immutable records that it was set so TearDown can clear it.
        if (writable())
            m_immutable =
                std::system(("chattr +i '" + m_dir.path("") + "' 2>/dev/null").c_str()) == 0;
        // The probe runs again, because chmod and chattr can both fail to restrict this user.
        return !writable();
    }
    // Undoes the restriction in reverse order: while the immutable flag is set, the chmod back to
    // 0755 would be refused.
    void TearDown() override {
        if (m_immutable) std::system(("chattr -i '" + m_dir.path("") + "'").c_str());
        ::chmod(m_dir.path("").c_str(), 0755);
    }
    // Creates and then deletes a probe file, so a successful probe leaves no entry that would
    // upset the entry counts.
    bool writable() const {
        const std::string probe = m_dir.path("probe");
        if (!std::ofstream(probe)) return false;
        std::filesystem::remove(probe);
        return true;
    }

    TempDir m_dir;
    bool m_immutable = false;
};

TEST_F(ReadOnlyFolder, WriteFailsCleanlyAndCreatesNothing) {
    // Without a folder that refuses files, the expectations below would prove nothing.
    if (!makeReadOnly()) GTEST_SKIP() << "this user can write to any folder";
    const std::string path = m_dir.path("Splicor.ini");
    try {
        IniFile(path).writeString("Window", "Left", "1");
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
    // Zero entries: neither the settings file nor any temporary file was created.
    EXPECT_EQ(entries(m_dir.path("")), 0u);
}

TEST_F(ReadOnlyFolder, WritableFileFailsAndStaysUnchanged) {
    // A file rewritten in place could be cut short by a failing write: never in place.
    const std::string path = m_dir.write("Splicor.ini", "[S]\nk=1\n");
    // The file is written before the folder is locked, so the file itself stays writable and only
    // the folder refuses new entries.
    if (!makeReadOnly()) GTEST_SKIP() << "this user can write to any folder";
    try {
        IniFile(path).writeString("S", "k", "2");
        FAIL() << "no error";
    } catch (const SettingsError& error) {
        // A failure reported as writing, with the file still writable, shows that the new text
        // goes into a new entry in the folder rather than into the file itself.
        EXPECT_EQ(error.failed(), SettingsError::Failed::writing);
        EXPECT_FALSE(error.reason().empty());
    }
    EXPECT_EQ(fileBytes(path), "[S]\nk=1\n");
    // One entry: the original file, and nothing left over from the failed attempt.
    EXPECT_EQ(entries(m_dir.path("")), 1u);
}

TEST(IniFile, ReadOnlyFileFailsAndStaysUnchanged) {
    TempDir dir;
    const std::string path = dir.write("Splicor.ini", "[S]\nk=1\n");
    ::chmod(path.c_str(), 0444);
    bool immutable = false;
    // If the file still opens for appending after chmod 0444 (as it does for root), the immutable
    // flag is tried instead.
    if (std::ofstream(path, std::ios::app))
        immutable = std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0;
    // The probe runs again after any chattr.
    const bool refuses = !std::ofstream(path, std::ios::app);
    if (refuses) {
        // The throw is only required when this user really cannot append to the file.
        EXPECT_THROW(IniFile(path).writeString("S", "k", "2"), SettingsError);
    }
    // The flag is cleared before any skip, because GTEST_SKIP returns at once and would otherwise
    // leave the file immutable.
    if (immutable) std::system(("chattr -i '" + path + "'").c_str());
    if (!refuses) GTEST_SKIP() << "this user can write to any file";
    EXPECT_EQ(fileBytes(path), "[S]\nk=1\n");
    EXPECT_EQ(entries(dir.path("")), 1u);
}

}  // namespace
}  // namespace splicor
