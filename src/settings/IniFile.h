// An INI file read and written with the rules of the classic profile functions.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace splicor {

// A settings file that could not be read or written; the window words the message.
class SettingsError : public std::runtime_error {
public:
    enum class Failed { reading, writing };

    SettingsError(const std::string& path, Failed failed, const std::string& reason);

    const std::string& path() const { return m_path; }
    Failed failed() const { return m_failed; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_path;
    Failed m_failed;
    std::string m_reason;
};

struct IniKey {
    std::string_view section;
    std::string_view key;
};

struct IniEntry {
    std::string_view section;
    std::string_view key;
    std::string_view value;
};

// Puts bytes into an open file like ::write: the count written, or -1 with errno set.
// Tests pass one that fails part-way.
using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;

// Sections and keys are found without regard to ASCII letter case. Text is taken as bytes
// (UTF-8 in practice); a leading UTF-8 byte order mark is skipped on reading and kept on
// writing. Lines holding no "=" and lines starting with ";" are never keys. The file is read
// whole into one buffer and parsed in one pass; every write replaces it whole, at once.
class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }

    // Whether the file is there (a regular file or a link to one).
    bool exists() const;

    // The whole file; nothing when it is missing. Anything but a regular file (through
    // links), a file that cannot be read and one beyond kLargestFile throw (reading).
    std::optional<std::string> readAll() const;

    // The value with blanks around it and one pair of matching quotes dropped; the default
    // when the file, the section or the key is missing or the file cannot be read.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    // Writes the entries in order as iniWithValues does, reading the file afresh and
    // replacing it once: a new file beside it, written, flushed to the disk and renamed over
    // it. Through a link the file it points to is replaced. On any failure SettingsError is
    // thrown, the file stays byte for byte as it was and the new file is removed. A missing
    // file is created (its folder must exist).
    void write(std::span<const IniEntry> entries, const WriteFunction& writeBytes = {});
    void writeString(std::string_view section, std::string_view key, std::string_view value);

    // Removes the new files that an earlier write left behind when it was killed: only names
    // of our own pattern, regular files of this user that no running write holds.
    void removeLeftovers() const;

    // Settings files are small; one beyond this is refused rather than read into memory.
    static constexpr int64_t kLargestFile = 256LL << 20;

private:
    std::filesystem::path m_path;
};

// The values of the keys, found in one pass over the text; nothing where a key is missing.
std::vector<std::optional<std::string>> iniValues(std::string_view text,
                                                  std::span<const IniKey> keys);

// The value of a key in an INI text, as IniFile::readString finds it.
std::string iniValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view defaultValue);

// The text after writing the entries one after the other: a key's value is replaced in
// place, a missing key is appended at the end of its section, a missing section at the end
// of the text; every other line stays byte for byte. Throws std::invalid_argument when a
// name or value holds a line break.
std::string iniWithValues(std::string_view text, std::span<const IniEntry> entries);

// The text after writing one key.
std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

}  // namespace splicor
