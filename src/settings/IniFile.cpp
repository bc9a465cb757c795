// An INI file read and written with the rules of the classic profile functions.
#include "settings/IniFile.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

namespace splicor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

enum class LineKind { other, section, key };

struct Line {
    std::string_view content;  // without its line end
    std::string_view end;      // "\n", "\r\n" or empty for a last line without one
    LineKind kind = LineKind::other;
    std::string_view name;  // section or key name
    size_t valueStart = 0;  // offset in content where a key's value begins
};

Line classify(std::string_view content, std::string_view end) {
    Line line;
    line.content = content;
    line.end = end;
    std::string_view rest = content;
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty() || rest.front() == ';') return line;
    if (rest.front() == '[') {
        rest.remove_prefix(1);
        line.kind = LineKind::section;
        line.name = trimmed(rest.substr(0, rest.find(']')));
        return line;
    }
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) return line;
    line.kind = LineKind::key;
    line.name = trimmed(content.substr(0, equals));
    size_t start = equals + 1;
    while (start < content.size() && isBlank(content[start])) ++start;
    line.valueStart = start;
    return line;
}

// The text after an optional byte order mark, split into lines that keep their line ends.
struct Document {
    std::string_view bom;
    std::vector<Line> lines;

    explicit Document(std::string_view text) {
        if (text.starts_with(kByteOrderMark)) {
            bom = text.substr(0, kByteOrderMark.size());
            text.remove_prefix(kByteOrderMark.size());
        }
        while (!text.empty()) {
            const size_t newline = text.find('\n');
            std::string_view content = text.substr(0, newline);
            std::string_view end;
            if (newline != std::string_view::npos) {
                const bool crlf = content.ends_with('\r');
                if (crlf) content.remove_suffix(1);
                end = text.substr(content.size(), crlf ? 2 : 1);
            } else if (content.ends_with('\r')) {
                // A CR ending the file ends its last line, as in a CR LF cut short; so a
                // value there reads the same before and after a line is added behind it.
                content.remove_suffix(1);
                end = text.substr(content.size(), 1);
            }
            lines.push_back(classify(content, end));
            text.remove_prefix(content.size() + end.size());
        }
    }

    // The first section line of that name, or lines.size().
    size_t findSection(std::string_view section) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == LineKind::section && sameName(lines[i].name, section)) return i;
        return lines.size();
    }

    // One past the section's last line.
    size_t sectionEnd(size_t header) const {
        size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != LineKind::section) ++i;
        return i;
    }

    size_t findKey(size_t header, std::string_view key) const {
        const size_t end = sectionEnd(header);
        for (size_t i = header + 1; i < end; ++i)
            if (lines[i].kind == LineKind::key && sameName(lines[i].name, key)) return i;
        return lines.size();
    }

    // New lines follow the file's first line end; a file without one gets "\n", and one
    // whose only line end is a CR at its very end gets "\r\n".
    std::string_view lineEnd() const {
        for (const Line& line : lines)
            if (line.end == "\r") return "\r\n";
            else if (!line.end.empty()) return line.end;
        return "\n";
    }

    // What the last line needs behind it before a new line can follow: a line end, the LF
    // that completes a final CR, or nothing.
    std::string_view completion(const Line& line) const {
        if (line.end.empty()) return lineEnd();
        if (line.end == "\r") return "\n";
        return {};
    }
};

std::string stripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

std::string errnoText(int error) { return std::generic_category().message(error); }

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> readFile(const fs::path& path) {
    std::FILE* in = std::fopen(path.string().c_str(), "rb");
    if (!in) return std::nullopt;
    std::string text;
    char buffer[16384];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, count);
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return std::nullopt;
    return text;
}

fs::path temporaryBeside(const fs::path& target) {
    static std::mt19937_64 generator{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(generator()));
    fs::path temporary = target;
    temporary += suffix;
    return temporary;
}

// Writes the whole file at once, failing with the file's name and the reason.
void writeWhole(const fs::path& file, std::string_view bytes, const char* mode,
                const std::string& name) {
    std::FILE* out = std::fopen(file.string().c_str(), mode);
    if (!out) throw SettingsError(name, errnoText(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) throw SettingsError(name, errnoText(written ? errno : writeError));
}

// Writes the bytes to a new file beside the target and renames it over the target, so that
// a failure leaves the old file whole. Where the folder takes no new file but the file
// itself is writable, the file is rewritten in place, as the profile functions would.
void replaceFile(const fs::path& target, std::string_view bytes, bool existed,
                 const std::string& name) {
    if (existed) {
        // A read-only file stays unwritten even when its folder would allow the rename.
        std::FILE* probe = std::fopen(target.string().c_str(), "r+b");
        if (!probe) throw SettingsError(name, errnoText(errno));
        std::fclose(probe);
    }
    fs::path temporary;
    std::FILE* out = nullptr;
    int openError = 0;
    for (int attempt = 0; attempt < 10 && !out; ++attempt) {
        temporary = temporaryBeside(target);
        out = std::fopen(temporary.string().c_str(), "wbx");
        openError = errno;
        if (!out && openError != EEXIST) break;
    }
    if (!out) {
        if (existed) return writeWhole(target, bytes, "wb", name);
        throw SettingsError(name, errnoText(openError));
    }
    std::fclose(out);
    std::error_code ignored;
    try {
        writeWhole(temporary, bytes, "wb", name);
    } catch (const SettingsError&) {
        fs::remove(temporary, ignored);
        throw;
    }
    if (existed) fs::permissions(temporary, fs::status(target, ignored).permissions(), ignored);
    std::error_code renamed;
    fs::rename(temporary, target, renamed);
    if (renamed) {
        fs::remove(temporary, ignored);
        throw SettingsError(name, renamed.message());
    }
}

}  // namespace

SettingsError::SettingsError(const std::string& path, const std::string& reason)
    : std::runtime_error("Cannot write to \"" + path + "\": " + reason + "."),
      m_path(path),
      m_reason(reason) {}

std::string iniValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view defaultValue) {
    const Document document(text);
    const size_t header = document.findSection(section);
    if (header == document.lines.size()) return std::string(defaultValue);
    const size_t found = document.findKey(header, key);
    if (found == document.lines.size()) return std::string(defaultValue);
    const Line& line = document.lines[found];
    return stripQuotes(trimmed(line.content.substr(line.valueStart)));
}

std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
    const Document document(text);
    const std::string_view newline = document.lineEnd();
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    std::string result(document.bom);
    auto append = [&](const Line& line) {
        result += line.content;
        result += line.end;
    };

    const size_t header = document.findSection(section);
    if (header == document.lines.size()) {
        for (const Line& line : document.lines) append(line);
        if (!document.lines.empty()) {
            result += document.completion(document.lines.back());
            if (!trimmed(document.lines.back().content).empty()) result += newline;
        }
        result += "[" + std::string(section) + "]";
        result += newline;
        result += keyLine;
        result += newline;
        return result;
    }

    const size_t found = document.findKey(header, key);
    if (found != document.lines.size()) {
        for (size_t i = 0; i < document.lines.size(); ++i) {
            const Line& line = document.lines[i];
            if (i != found) {
                append(line);
                continue;
            }
            result += line.content.substr(0, line.valueStart);
            result += value;
            result += line.end;
        }
        return result;
    }

    // After the section's last key, so that blank lines before the next section stay there.
    size_t after = header;
    for (size_t i = header + 1; i < document.sectionEnd(header); ++i)
        if (document.lines[i].kind == LineKind::key) after = i;
    for (size_t i = 0; i < document.lines.size(); ++i) {
        append(document.lines[i]);
        if (i != after) continue;
        result += document.completion(document.lines[i]);
        result += keyLine;
        result += newline;
    }
    return result;
}

IniFile::IniFile(std::filesystem::path path) : m_path(std::move(path)) {}

bool IniFile::exists() const {
    std::error_code ignored;
    return fs::is_regular_file(m_path, ignored);
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const std::optional<std::string> text = readFile(m_path);
    if (!text) return std::string(defaultValue);
    return iniValue(*text, section, key, defaultValue);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        throw SettingsError(m_path.string(), "a name or value holds a line break");
    // Through a link the file it points to is rewritten, and the link stays.
    std::error_code ignored;
    fs::path target = m_path;
    if (fs::is_symlink(m_path, ignored)) target = fs::weakly_canonical(m_path, ignored);
    if (target.empty()) target = m_path;

    const bool existed = fs::exists(target, ignored);
    std::string text;
    if (existed) {
        std::optional<std::string> current = readFile(target);
        if (!current) throw SettingsError(m_path.string(), "the file cannot be read");
        text = std::move(*current);
    }
    replaceFile(target, iniWithValue(text, section, key, value), existed, m_path.string());
}

}  // namespace splicor
