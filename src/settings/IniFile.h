// An INI file read and written with the rules of the classic profile functions.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace splicor {

// A write that did not reach the file; what() names the file and the reason.
class SettingsError : public std::runtime_error {
public:
    SettingsError(const std::string& path, const std::string& reason);

    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
};

// Sections and keys are found without regard to ASCII letter case. Text is taken as bytes
// (UTF-8 in practice); a leading UTF-8 byte order mark is skipped on reading and kept on
// writing. Lines holding no "=" and lines starting with ";" are never keys.
class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }

    // Whether the file is there (a regular file or a link to one).
    bool exists() const;

    // The value with blanks around it and one pair of matching quotes dropped; the default
    // when the file, the section or the key is missing or the file cannot be read.
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;

    // Replaces the key's value in place, or appends the key at the end of its section, or
    // appends the section at the end of the file; creates a missing file. Every other line
    // stays byte for byte. The file is rewritten at once; throws SettingsError on failure,
    // leaving the file as it was.
    void writeString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::filesystem::path m_path;
};

// The text of an INI file after writing one key (the pure part of IniFile::writeString).
std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value);

// The value of a key in an INI text, as IniFile::readString finds it.
std::string iniValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view defaultValue);

}  // namespace splicor
