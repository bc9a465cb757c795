// The window's place and the six parameters as Splicor.ini keeps them: which stored values
// count, what a Save writes, and where the file lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace splicor {

// What reading accepted (an empty optional: the control keeps its designed or start-up
// state), or what a Save writes (every value set).
struct Settings {
    std::optional<int32_t> left;
    std::optional<int32_t> top;
    // The frame-rate combo's text, taken when it is a real number, with no range check.
    std::optional<std::string> framerate;
    // The CD-size entry (0 = 650 ... 3 = 900; anything else selects none).
    std::optional<int32_t> cdSize;
    // The audio combo's text in kbps, taken when it is an integer whose bits per second
    // fit 32 bits; audioBitsPerSecond is then that value x 1000.
    std::optional<std::string> audioBitrate;
    int32_t audioBitsPerSecond = 0;
    bool halfCds = false;
    bool firstCdHalf = false;
    bool autoClipboard = false;
};

// The longest text the window's fields hold; a longer stored number counts as not a number,
// rather than being cut to a different one.
inline constexpr size_t kLongestFieldText = 32767;

// The settings of an INI text, read in one pass by the start-up rules.
Settings settingsFromIni(std::string_view text);

// The settings of the file; nothing when it is missing or cannot be read.
std::optional<Settings> loadSettings(const std::filesystem::path& file);

// Writes every key that has a value, in the file's order, as one replacement of the file;
// a missing file is created with its missing folders. Throws SettingsError, the file then
// unchanged.
void saveSettings(const std::filesystem::path& file, const Settings& settings);

// What the write box of "Write parts…" remembers, in a section of its own that Save leaves
// alone: the part-size choice, the size typed and the number of parts, and the folders written
// into, the latest first.
struct PartsSettings {
    // "cd", "dvd", "fat32", "size" or "count"; another word counts as none.
    std::optional<std::string> choice;
    std::optional<std::string> typedSize;
    std::optional<int32_t> partCount;
    std::vector<std::string> recentFolders;  // at most kRecentFolders, none empty or twice
};

inline constexpr size_t kRecentFolders = 8;

// What the file holds; empty when it is missing or cannot be read. The folder that older files
// kept alone ("Folder") counts as the latest.
PartsSettings loadPartsSettings(const std::filesystem::path& file);
// Stores every value that is set, and the folders (up to kRecentFolders; the slots beyond
// emptied), as one replacement of the file, which is created when missing. Throws SettingsError
// (also for a value with a line break); the file then unchanged.
void savePartsSettings(const std::filesystem::path& file, const PartsSettings& settings);
// The list with folder first, once, cut to kRecentFolders.
std::vector<std::string> withRecentFolder(std::vector<std::string> folders,
                                          const std::string& folder);

// Beside the program when a settings file is already there or the folder takes new files
// (the portable use); otherwise in the user's configuration folder.
std::filesystem::path settingsFilePath(const std::filesystem::path& programDir,
                                       const std::filesystem::path& configDir);

}  // namespace splicor
