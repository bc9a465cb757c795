// The typed settings: which stored values count, what a Save writes, and where the file is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

namespace fs = std::filesystem;
using splicor::testing::fileBytes;
using splicor::testing::TempDir;

// Each key follows its own rule: section and key names match in any case ("[window]", "left"),
// "$10" reads as 16, and "Half CDs=yes" counts while "First CD half=Yes" does not. The bitrate is
// kept as typed and also multiplied by 1000, so 2147483 gives 2147483000.
TEST(Settings, ReadsEveryKeyByItsRule) {
    const Settings read = settingsFromIni(
        "[window]\nleft=-40\nTop=$10\n[Settings]\nFramerate=23.976\nCD Size=7\n"
        "Audio Bitrate=2147483\nHalf CDs=yes\nFirst CD half=Yes\n1st Value to Clipboard=yes\n");
    EXPECT_EQ(read.left, -40);
    EXPECT_EQ(read.top, 16);
    EXPECT_EQ(read.framerate, "23.976");
    EXPECT_EQ(read.cdSize, 7);
    EXPECT_EQ(read.audioBitrate, "2147483");
    EXPECT_EQ(read.audioBitsPerSecond, 2147483000);
    EXPECT_TRUE(read.halfCds);
    EXPECT_FALSE(read.firstCdHalf);
    EXPECT_TRUE(read.autoClipboard);

    // Every value here is refused: a word for Left, a comma in the frame rate, an empty CD Size,
    // and 2147484, whose thousand-fold would pass 2,147,483,647 while 2147483 still fits. Top is
    // absent, so nothing is read for it.
    const Settings bad = settingsFromIni(
        "[Window]\nLeft=x\n[Settings]\nFramerate=25,5\nCD Size=\nAudio Bitrate=2147484\n");
    // Each member is an optional, so this is true only if none of them has a value.
    EXPECT_FALSE(bad.left || bad.top || bad.framerate || bad.cdSize || bad.audioBitrate);
}

TEST(Settings, NumberLongerThanAFieldHoldsIsNoNumber) {
    // A field would keep only its first 32,767 characters: a different number.
    auto padded = [](size_t length, const std::string& tail) {
        // Leading zeros keep the number's value, so only the text's length changes between rounds.
        return std::string(length - tail.size(), '0') + tail;
    };
    // Three lengths: exactly kLongestFieldText is still read; one character more, or 1 MiB, is
    // refused outright rather than cut down.
    for (const auto& [length, taken] :
         {std::pair{kLongestFieldText, true}, std::pair{kLongestFieldText + 1, false},
          std::pair{size_t{1} << 20, false}}) {
        const std::string audio = padded(length, "96");
        const std::string rate = padded(length, "30");
        const Settings read =
            settingsFromIni("[Window]\nLeft=" + padded(length, "5") +
                            "\n[Settings]\nFramerate=" + rate + "\nAudio Bitrate=" + audio + "\n");
        EXPECT_EQ(read.audioBitrate.has_value(), taken) << length;
        EXPECT_EQ(read.framerate.has_value(), taken) << length;
        EXPECT_EQ(read.left.has_value(), taken) << length;
        if (taken) {
            // The stored text keeps all its leading zeros, while the number is still 96 × 1000.
            EXPECT_EQ(*read.audioBitrate, audio);
            EXPECT_EQ(read.audioBitsPerSecond, 96000);
        }
    }
}

TEST(Settings, SaveWritesTheKeysInOrderAndReadsBack) {
    TempDir dir;
    Settings saved;
    saved.left = 100;
    saved.top = 80;
    saved.framerate = "25";
    saved.cdSize = 1;
    saved.audioBitrate = "128";
    saveSettings(dir.path("Splicor.ini"), saved);
    // The sections are separated by one blank line, and flags that were never set are written as
    // "no".
    EXPECT_EQ(fileBytes(dir.path("Splicor.ini")),
              "[Window]\nLeft=100\nTop=80\n\n[Settings]\nFramerate=25\nCD Size=1\n"
              "Audio Bitrate=128\nHalf CDs=no\nFirst CD half=no\n1st Value to Clipboard=no\n");
    const std::optional<Settings> loaded = loadSettings(dir.path("Splicor.ini"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->left, 100);
    EXPECT_EQ(loaded->audioBitsPerSecond, 128000);
    // A missing file gives no settings at all, not defaults.
    EXPECT_FALSE(loadSettings(dir.path("none.ini")));
}

TEST(Settings, SaveCreatesTheConfigurationFolders) {
    TempDir dir;
    const fs::path file = fs::path(dir.path("config")) / "splicor" / "Splicor.ini";
    Settings saved;
    saved.halfCds = true;
    saveSettings(file, saved);
    // With Left, Top and the other values unset, their keys and the whole [Window] section are
    // left out.
    EXPECT_EQ(fileBytes(file.string()),
              "[Settings]\nHalf CDs=yes\nFirst CD half=no\n1st Value to Clipboard=no\n");
    // The zeroed struct makes a failed stat read as mode 0, so the check fails instead of reading
    // garbage.
    struct stat status {};
    ::stat(file.parent_path().c_str(), &status);
    // Only the folder right above the file is checked; it must be private to the user (0700).
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(Settings, FileBesideTheProgramOrInTheConfigurationFolder) {
    TempDir dir;
    const fs::path program = dir.path("program");
    const fs::path config = fs::path(dir.path("config")) / "splicor";
    fs::create_directory(program);
    // A writable program folder: the portable use.
    EXPECT_EQ(settingsFilePath(program, config), program / "Splicor.ini");
    // An empty configuration path changes nothing while the program folder can be written.
    EXPECT_EQ(settingsFilePath(program, {}), program / "Splicor.ini");

    ::chmod(program.c_str(), 0555);
    // A superuser can still write after chmod 0555, so the folder is also made immutable if chattr
    // allows it.
    bool immutable = false;
    if (::access(program.c_str(), W_OK) == 0)
        immutable = std::system(("chattr +i '" + program.string() + "' 2>/dev/null").c_str()) == 0;
    // If even that failed, the folder is still writable and the read-only choice is not checked.
    const bool readOnly = ::access(program.c_str(), W_OK) != 0;
    const fs::path readOnlyChoice = settingsFilePath(program, config);
    // Write access is restored before anything else, because the next step and the temporary
    // folder's removal both need it.
    if (immutable) std::system(("chattr -i '" + program.string() + "'").c_str());
    ::chmod(program.c_str(), 0755);
    if (readOnly) {
        EXPECT_EQ(readOnlyChoice, config / "Splicor.ini");
    }

    // A file already there wins, also in a folder that takes no new files.
    std::ofstream((program / "Splicor.ini").string()) << "[Window]\n";
    ::chmod(program.c_str(), 0555);
    EXPECT_EQ(settingsFilePath(program, config), program / "Splicor.ini");
    ::chmod(program.c_str(), 0755);
    // The skip comes last, so every check above has run before the test is reported as skipped.
    if (!readOnly) GTEST_SKIP() << "this user can write to any folder";
}

// The latest folder, as a stored list's first.
std::optional<std::string> latestPartsFolder(const fs::path& file) {
    const PartsSettings read = loadPartsSettings(file);
    if (read.recentFolders.empty()) return std::nullopt;
    return read.recentFolders.front();
}

// Load, change, save: the other parts settings in the file survive, and the folder moves to the
// front of the recent list.
void savePartsFolder(const fs::path& file, const std::string& folder) {
    PartsSettings settings = loadPartsSettings(file);
    settings.recentFolders = withRecentFolder(std::move(settings.recentFolders), folder);
    savePartsSettings(file, settings);
}

TEST(Settings, PartsFolderHasASectionOfItsOwn) {
    TempDir dir;
    const fs::path file = fs::path(dir.path("sub/Splicor.ini"));
    EXPECT_EQ(latestPartsFolder(file), std::nullopt);  // no file yet
    // The file and its "sub" folder do not exist yet.
    savePartsFolder(file, "/home/me/my parts");        // creates the file and its folder
    EXPECT_EQ(latestPartsFolder(file), "/home/me/my parts");

    // Save writes its keys and leaves the folder; the folder's write leaves the keys.
    Settings current;
    current.left = 5;
    current.top = 6;
    current.framerate = "25";
    current.cdSize = 1;
    current.audioBitrate = "128";
    saveSettings(file, current);
    savePartsFolder(file, "/srv/parts");
    EXPECT_EQ(latestPartsFolder(file), "/srv/parts");
    const std::optional<Settings> read = loadSettings(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->left, 5);
    EXPECT_EQ(read->audioBitrate, "128");
    // The latest folder is also written under its own section as "Folder".
    EXPECT_NE(fileBytes(file.string()).find("[Write Parts]\nFolder=/srv/parts\n"),
              std::string::npos)
        << fileBytes(file.string());

    // A name with a line break is refused and changes nothing.
    const std::string before = fileBytes(file.string());
    // SettingsError is thrown before anything is written, so the file's bytes stay exactly as they
    // were.
    EXPECT_THROW(savePartsFolder(file, "/a\n[Settings]\nCD Size=3"), SettingsError);
    EXPECT_EQ(fileBytes(file.string()), before);
}

// The write box's choice, typed size, count and recent folders come back as stored; an older
// file's single folder counts as the latest; words and numbers that mean nothing are dropped.
TEST(Settings, PartsSettingsSurviveARoundTrip) {
    TempDir dir;
    const fs::path file = fs::path(dir.path("Splicor.ini"));
    std::ofstream(file.string()) << "[Write Parts]\nFolder=/old\n";
    // An older file with only "Folder=" loads as a one-entry recent list.
    EXPECT_EQ(loadPartsSettings(file).recentFolders, std::vector<std::string>{"/old"});

    PartsSettings settings;
    settings.choice = "size";
    settings.typedSize = "1.5G";
    settings.partCount = 5;
    std::vector<std::string> folders{"/old"};
    // Each new folder goes to the front: "/old" then /f1 to /f9 gives ten entries, and the cap
    // keeps /f9 down to /f2. Adding /f5 again moves it to the front without a duplicate, and the
    // ASSERT pins kRecentFolders to that length.
    for (int i = 1; i <= 9; ++i) folders = withRecentFolder(folders, "/f" + std::to_string(i));
    folders = withRecentFolder(folders, "/f5");  // again: to the front, not twice
    ASSERT_EQ(folders.size(), kRecentFolders);
    settings.recentFolders = folders;
    savePartsSettings(file, settings);
    const PartsSettings read = loadPartsSettings(file);
    EXPECT_EQ(read.choice, "size");
    EXPECT_EQ(read.typedSize, "1.5G");
    EXPECT_EQ(read.partCount, 5);
    EXPECT_EQ(read.recentFolders,
              (std::vector<std::string>{"/f5", "/f9", "/f8", "/f7", "/f6", "/f4", "/f3", "/f2"}));

    // A shorter list empties the slots behind it.
    settings.recentFolders = {"/only"};
    savePartsSettings(file, settings);
    EXPECT_EQ(loadPartsSettings(file).recentFolders, std::vector<std::string>{"/only"});

    // The ofstream truncates the file, so only these three odd keys remain.
    std::ofstream(file.string()) << "[Write Parts]\nPart Size=huge\nParts=-3\nTyped Size=\n";
    const PartsSettings odd = loadPartsSettings(file);
    // "huge" is not a known choice, a negative count is refused, and an empty typed size counts as
    // none.
    EXPECT_EQ(odd.choice, std::nullopt);
    EXPECT_EQ(odd.partCount, std::nullopt);
    EXPECT_EQ(odd.typedSize, std::nullopt);
}

}  // namespace
}  // namespace splicor
