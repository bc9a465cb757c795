// The window's place and the six parameters as Splicor.ini keeps them: which stored values
// count, what a Save writes, and where the file lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The folder "Write parts…" wrote into last, kept in a section of its own that Save leaves
// alone; nothing when it is not stored or the file cannot be read.
std::optional<std::string> loadPartsFolder(const std::filesystem::path& file);
// Stores it as one replacement of the file, which is created when missing. Throws SettingsError
// (also for a name with a line break); the file then unchanged.
void savePartsFolder(const std::filesystem::path& file, const std::string& folder);

// Beside the program when a settings file is already there or the folder takes new files
// (the portable use); otherwise in the user's configuration folder.
std::filesystem::path settingsFilePath(const std::filesystem::path& programDir,
                                       const std::filesystem::path& configDir);

}  // namespace splicor
