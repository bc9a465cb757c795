// The window's place and the six parameters as Splicor.ini keeps them.
#include "settings/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "analysis/NumberText.h"
#include "planning/Parameters.h"
#include "settings/IniFile.h"

namespace splicor {
namespace {

// settingsFromIni and saveSettings both address kKeys by index (values[0] is Left, values[7] is
// the clipboard flag), so reordering or inserting a key means changing both in step.
constexpr std::string_view kWindow = "Window";
constexpr std::string_view kSettings = "Settings";
constexpr std::string_view kParts = "Write Parts";
// "Folder" is the latest folder, also for an older Splicor that kept only that one.
constexpr IniKey kPartsKeys[] = {
    {kParts, "Folder"}, {kParts, "Part Size"}, {kParts, "Typed Size"}, {kParts, "Parts"}};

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

// A missing value, or one longer than any field can hold, gives nothing without parsing; whether
// the rest is an integer is parseInt32's call.
std::optional<int32_t> integer(const std::optional<std::string>& value) {
    if (!value || value->size() > kLongestFieldText) return std::nullopt;
    return parseInt32(*value);
}

// Only the exact lowercase "yes" counts; "Yes", "1" or a missing key all give false.
bool yes(const std::optional<std::string>& value) { return value == "yes"; }

// Creates the missing folders of a path, each for this user only.
void createFolders(const std::filesystem::path& folder, const std::string& name) {
    // The empty path stops the climb, as a relative path like "a/b" ends in an empty parent.
    if (folder.empty()) return;
    struct stat status {};
    // Anything already there ends the recursion, so only missing ancestors are made, the outermost
    // first because the recursive call comes before mkdir.
    if (::stat(folder.c_str(), &status) == 0) return;
    createFolders(folder.parent_path(), name);
    // EEXIST is accepted because the folder may have appeared between stat and mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw SettingsError(name, SettingsError::Failed::writing,
                            "the folder " + folder.string() +
                                " cannot be created: " + std::generic_category().message(errno));
}

}  // namespace

// iniValues gives one slot per kKeys entry in order; a field that is missing or refused keeps its
// empty or false default.
Settings settingsFromIni(std::string_view text) {
    const std::vector<std::optional<std::string>> values = iniValues(text, kKeys);
    Settings settings;
    settings.left = integer(values[0]);
    settings.top = integer(values[1]);
    // The text itself is kept, not the parsed number, so the combo shows it as stored.
    if (values[2] && values[2]->size() <= kLongestFieldText && parseReal(*values[2]))
        settings.framerate = values[2];
    settings.cdSize = integer(values[3]);
    // Both checks must pass: "128" gives audioBitsPerSecond 128000, while a kbps too large for 32
    // bits leaves both fields unset and audioBitsPerSecond at 0.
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

// A missing file and an unreadable one both give nothing; exceptions other than SettingsError pass
// on.
std::optional<Settings> loadSettings(const std::filesystem::path& file) {
    try {
        const std::optional<std::string> text = IniFile(file).readAll();
        if (text) return settingsFromIni(*text);
    } catch (const SettingsError&) {
        // Start-up goes on with the designed values.
    }
    return std::nullopt;
}

// These strings back the views in values and entries, so they must live until write returns.
void saveSettings(const std::filesystem::path& file, const Settings& settings) {
    const std::string left = settings.left ? std::to_string(*settings.left) : std::string();
    const std::string top = settings.top ? std::to_string(*settings.top) : std::string();
    const std::string cdSize = settings.cdSize ? std::to_string(*settings.cdSize) : std::string();
    auto yesNo = [](bool checked) { return checked ? "yes" : "no"; };
    // Same order as kKeys. An empty optional drops the key, leaving its line in the file as it
    // was, while the three flags are always written.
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
    // write needs the folder to exist; the file's path names the failure.
    createFolders(file.parent_path(), file.string());
    IniFile(file).write(entries);
}

// An unreadable file is treated like a missing one.
PartsSettings loadPartsSettings(const std::filesystem::path& file) {
    PartsSettings settings;
    std::optional<std::string> text;
    try {
        text = IniFile(file).readAll();
    } catch (const SettingsError&) {
        // Nothing remembered: the box starts from the movie.
    }
    if (!text) return settings;
    std::vector<std::string> recentKeys;
    // The four fixed keys come first, then "Recent 1" to "Recent 8", so values[4 + i] is Recent
    // i+1.
    std::vector<IniKey> keys(std::begin(kPartsKeys), std::end(kPartsKeys));
    for (size_t i = 1; i <= kRecentFolders; ++i)
        recentKeys.push_back("Recent " + std::to_string(i));
    // The views are taken only after recentKeys is complete, so no later push_back can move the
    // strings they point into.
    for (const std::string& key : recentKeys) keys.push_back({kParts, key});
    const std::vector<std::optional<std::string>> values = iniValues(*text, keys);
    if (values[1] && (*values[1] == "cd" || *values[1] == "dvd" || *values[1] == "fat32" ||
                      *values[1] == "size" || *values[1] == "count"))
        settings.choice = values[1];
    if (values[2] && !values[2]->empty() && values[2]->size() <= kLongestFieldText)
        settings.typedSize = values[2];
    // A count must parse and be above zero; 0 or -3 leave it unset.
    if (const auto count = integer(values[3]); count && *count > 0) settings.partCount = count;
    // The oldest first, each in front of those before it.
    for (size_t i = kRecentFolders; i-- > 0;)
        if (const auto& folder = values[4 + i]; folder && !folder->empty())
            settings.recentFolders = withRecentFolder(std::move(settings.recentFolders), *folder);
    // Applied last so it ends up first, with any copy removed. With Recent 1 = A, Recent 2 = B and
    // Folder = B, the loop yields [A, B], then [B, A].
    if (values[0] && !values[0]->empty())
        settings.recentFolders = withRecentFolder(std::move(settings.recentFolders), *values[0]);
    return settings;
}

void savePartsSettings(const std::filesystem::path& file, const PartsSettings& settings) {
    std::vector<std::string> texts;  // the values the entries point into
    // At most 1 + kRecentFolders strings are pushed, under this reserve, so reallocation never
    // moves strings that earlier entries already view.
    texts.reserve(2 + kRecentFolders * 2);
    std::vector<IniEntry> entries;
    const std::string latest =
        settings.recentFolders.empty() ? std::string() : settings.recentFolders.front();
    if (!latest.empty()) entries.push_back({kParts, kPartsKeys[0].key, latest});
    if (settings.choice) entries.push_back({kParts, kPartsKeys[1].key, *settings.choice});
    if (settings.typedSize) entries.push_back({kParts, kPartsKeys[2].key, *settings.typedSize});
    if (settings.partCount) {
        texts.push_back(std::to_string(*settings.partCount));
        entries.push_back({kParts, kPartsKeys[3].key, texts.back()});
    }
    // All eight slots are written; those past the list get empty values, which clears folders from
    // a longer earlier list.
    for (size_t i = 0; i < kRecentFolders; ++i) {
        texts.push_back("Recent " + std::to_string(i + 1));
        entries.push_back({kParts, texts.back(),
                           i < settings.recentFolders.size()
                               ? std::string_view(settings.recentFolders[i])
                               : std::string_view()});
    }
    createFolders(file.parent_path(), file.string());
    IniFile(file).write(entries);
}

std::vector<std::string> withRecentFolder(std::vector<std::string> folders,
                                          const std::string& folder) {
    // Every copy is removed before the front insert, so the folder appears once. For example, [A,
    // B, C] with B gives [B, A, C], and the oldest entry is dropped past kRecentFolders.
    std::erase(folders, folder);
    folders.insert(folders.begin(), folder);
    if (folders.size() > kRecentFolders) folders.resize(kRecentFolders);
    return folders;
}

std::filesystem::path settingsFilePath(const std::filesystem::path& programDir,
                                       const std::filesystem::path& configDir) {
    const std::filesystem::path beside = programDir / "Splicor.ini";
    struct stat status {};
    // lstat counts a link, even a dangling one, as a file already beside the program; an empty
    // configDir always means beside.
    if (configDir.empty() || ::lstat(beside.c_str(), &status) == 0) return beside;
    // AT_EACCESS checks write and search rights for the effective user, whom a new file would
    // belong to.
    if (::faccessat(AT_FDCWD, programDir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return beside;
    return configDir / "Splicor.ini";
}

}  // namespace splicor
