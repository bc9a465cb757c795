// The window's place and the six parameters as Splicor.ini keeps them.
#include "settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "analysis/NumberText.h"
#include "planning/Parameters.h"
#include "settings/IniFile.h"

namespace splicor {
namespace {

constexpr std::string_view kWindow = "Window";
constexpr std::string_view kSettings = "Settings";
constexpr IniKey kPartsFolder = {"Write Parts", "Folder"};

// The keys in the order a new file holds them.
constexpr IniKey kKeys[] = {
    {kWindow, "Left"},
    {kWindow, "Top"},
    {kSettings, "Framerate"},
    {kSettings, "CD Size"},
    {kSettings, "Audio Bitrate"},
    {kSettings, "Half CDs"},
    {kSettings, "First CD half"},
    {kSettings, "1st Value to Clipboard"},
};

std::optional<int32_t> integer(const std::optional<std::string>& value) {
    if (!value || value->size() > kLongestFieldText) return std::nullopt;
    return parseInt32(*value);
}

bool yes(const std::optional<std::string>& value) { return value == "yes"; }

// Creates the missing folders of a path, each for this user only.
void createFolders(const std::filesystem::path& folder, const std::string& name) {
    if (folder.empty()) return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) return;
    createFolders(folder.parent_path(), name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SettingsError(name, SettingsError::Failed::writing,
                            "the folder " + folder.string() +
                                " cannot be created: " + std::generic_category().message(errno));
}

}  // namespace

Settings settingsFromIni(std::string_view text) {
    const std::vector<std::optional<std::string>> values = iniValues(text, kKeys);
    Settings settings;
    settings.left = integer(values[0]);
    settings.top = integer(values[1]);
    if (values[2] && values[2]->size() <= kLongestFieldText && parseReal(*values[2]))
        settings.framerate = values[2];
    settings.cdSize = integer(values[3]);
    if (const auto kbps = integer(values[4])) {
        if (const auto bitsPerSecond = audioBitsPerSecond(*kbps)) {
            settings.audioBitrate = values[4];
            settings.audioBitsPerSecond = *bitsPerSecond;
        }
    }
    settings.halfCds = yes(values[5]);
    settings.firstCdHalf = yes(values[6]);
    settings.autoClipboard = yes(values[7]);
    return settings;
}

std::optional<Settings> loadSettings(const std::filesystem::path& file) {
    try {
        const std::optional<std::string> text = IniFile(file).readAll();
        if (text) return settingsFromIni(*text);
    } catch (const SettingsError&) {
        // Start-up goes on with the designed values.
    }
    return std::nullopt;
}

void saveSettings(const std::filesystem::path& file, const Settings& settings) {
    const std::string left = settings.left ? std::to_string(*settings.left) : std::string();
    const std::string top = settings.top ? std::to_string(*settings.top) : std::string();
    const std::string cdSize = settings.cdSize ? std::to_string(*settings.cdSize) : std::string();
    auto yesNo = [](bool checked) { return checked ? "yes" : "no"; };
    const std::optional<std::string_view> values[] = {
        settings.left ? std::optional<std::string_view>(left) : std::nullopt,
        settings.top ? std::optional<std::string_view>(top) : std::nullopt,
        settings.framerate,
        settings.cdSize ? std::optional<std::string_view>(cdSize) : std::nullopt,
        settings.audioBitrate,
        yesNo(settings.halfCds),
        yesNo(settings.firstCdHalf),
        yesNo(settings.autoClipboard),
    };
    std::vector<IniEntry> entries;
    for (size_t i = 0; i < std::size(kKeys); ++i)
        if (values[i]) entries.push_back({kKeys[i].section, kKeys[i].key, *values[i]});
    createFolders(file.parent_path(), file.string());
    IniFile(file).write(entries);
}

std::optional<std::string> loadPartsFolder(const std::filesystem::path& file) {
    try {
        const std::optional<std::string> text = IniFile(file).readAll();
        if (!text) return std::nullopt;
        const std::vector<std::optional<std::string>> values =
            iniValues(*text, std::span(&kPartsFolder, 1));
        if (values[0] && !values[0]->empty()) return values[0];
    } catch (const SettingsError&) {
        // No folder remembered: the source's own is offered.
    }
    return std::nullopt;
}

void savePartsFolder(const std::filesystem::path& file, const std::string& folder) {
    createFolders(file.parent_path(), file.string());
    const IniEntry entry{kPartsFolder.section, kPartsFolder.key, folder};
    IniFile(file).write(std::span(&entry, 1));
}

std::filesystem::path settingsFilePath(const std::filesystem::path& programDir,
                                       const std::filesystem::path& configDir) {
    const std::filesystem::path beside = programDir / "Splicor.ini";
    struct stat status {};
    if (configDir.empty() || ::lstat(beside.c_str(), &status) == 0) return beside;
    if (::faccessat(AT_FDCWD, programDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return beside;
    return configDir / "Splicor.ini";
}

}  // namespace splicor
