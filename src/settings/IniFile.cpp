// An INI file read and written with the rules of the classic profile functions.
#include "settings/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "analysis/FreshMemory.h"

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

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// Whether a name written by us is found again under that name: otherwise a later entry of
// the same batch could not see an earlier one as the rules would.
bool readsBack(std::string_view name, bool isSection) {
    if (name != trimmed(name)) return false;
    if (name.find(isSection ? ']' : '=') != name.npos) return false;
    return isSection || !(name.starts_with(';') || name.starts_with('['));
}

struct KeySlot {
    std::string_view name;
    std::string value;  // what its line holds behind "=" and the blanks there, once written
    bool found = false;
    size_t valueBegin = 0;  // the value's bytes in the text, blanks after "=" excluded
    size_t valueEnd = 0;
};

struct SectionSlot {
    std::string_view name;
    bool found = false;
    size_t insertAt = 0;  // behind the line end of its last key, or of its section line
    std::vector<KeySlot> keys;
};

size_t bodyStart(std::string_view text) {
    return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// One pass over the lines: the first section line of each asked name, its last key line and
// the first line of each asked key in it. Lines are ranges of the text; nothing is copied.
void scan(std::string_view text, std::vector<SectionSlot>& sections) {
    const char* data = text.data();
    const size_t size = text.size();
    size_t pos = bodyStart(text);
    SectionSlot* current = nullptr;
    size_t unfound = sections.size();
    while (pos < size) {
        size_t first = pos;
        while (first < size && isBlank(data[first])) ++first;
        if (first == size) break;
        const char c = data[first];
        // Blank lines are most of a padded file: they end here, without a search, and a run
        // of empty ones is passed eight at a time.
        if (c == '\n') {
            pos = first + 1;
            constexpr uint64_t kEightLineFeeds = 0x0A0A0A0A0A0A0A0AULL;
            uint64_t eight;
            while (pos + 8 <= size &&
                   (std::memcpy(&eight, data + pos, 8), eight == kEightLineFeeds))
                pos += 8;
            continue;
        }
        if (c == '\r' && (first + 1 == size || data[first + 1] == '\n')) {
            pos = std::min(size, first + 2);
            continue;
        }
        const void* newline = std::memchr(data + first, '\n', size - first);
        const size_t end = newline ? static_cast<const char*>(newline) - data + 1 : size;
        size_t contentEnd = newline ? end - 1 : size;
        // A CR before the LF, or ending the file, belongs to the line end.
        if (contentEnd > pos && data[contentEnd - 1] == '\r') --contentEnd;
        const size_t linePos = pos;
        pos = end;
        if (c == ';') continue;
        if (c == '[') {
            const std::string_view rest(data + first + 1, contentEnd - first - 1);
            const std::string_view name = trimmed(rest.substr(0, rest.find(']')));
            current = nullptr;
            for (SectionSlot& section : sections)
                if (!section.found && sameName(section.name, name)) {
                    section.found = true;
                    section.insertAt = end;
                    current = &section;
                    --unfound;
                    break;
                }
            // Every asked section was met and has ended: the rest cannot matter.
            if (!current && unfound == 0) break;
            continue;
        }
        if (!current) continue;
        const void* equals = std::memchr(data + linePos, '=', contentEnd - linePos);
        if (!equals) continue;
        const size_t equalsAt = static_cast<const char*>(equals) - data;
        current->insertAt = end;
        const std::string_view name = trimmed(text.substr(linePos, equalsAt - linePos));
        for (KeySlot& key : current->keys)
            if (!key.found && sameName(key.name, name)) {
                key.found = true;
                size_t valueBegin = equalsAt + 1;
                while (valueBegin < contentEnd && isBlank(data[valueBegin])) ++valueBegin;
                key.valueBegin = valueBegin;
                key.valueEnd = contentEnd;
                break;
            }
    }
}

SectionSlot& slotOf(std::vector<SectionSlot>& sections, std::string_view name) {
    for (SectionSlot& section : sections)
        if (sameName(section.name, name)) return section;
    sections.push_back({name, false, 0, {}});
    return sections.back();
}

KeySlot& slotOf(SectionSlot& section, std::string_view name) {
    for (KeySlot& key : section.keys)
        if (sameName(key.name, name)) return key;
    section.keys.push_back({name, {}, false, 0, 0});
    return section.keys.back();
}

std::string stripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The last line of the text's body, without its line end, and that line end.
struct LastLine {
    std::string_view content;
    std::string_view end;
};

std::optional<LastLine> lastLine(std::string_view text) {
    std::string_view body = text.substr(bodyStart(text));
    if (body.empty()) return std::nullopt;
    LastLine last;
    if (body.ends_with('\n')) {
        const bool crlf = body.size() >= 2 && body[body.size() - 2] == '\r';
        last.end = body.substr(body.size() - (crlf ? 2 : 1));
        body.remove_suffix(last.end.size());
    } else if (body.ends_with('\r')) {
        last.end = body.substr(body.size() - 1);
        body.remove_suffix(1);
    }
    const size_t previous = body.rfind('\n');
    last.content = previous == body.npos ? body : body.substr(previous + 1);
    return last;
}

// New lines follow the text's first line end; a text without one gets "\n", and one whose
// only line end is a CR at its very end gets "\r\n".
std::string_view newLineOf(std::string_view text) {
    const size_t start = bodyStart(text);
    const size_t newline = text.find('\n', start);
    if (newline != text.npos) return newline > start && text[newline - 1] == '\r' ? "\r\n" : "\n";
    return text.size() > start && text.back() == '\r' ? "\r\n" : "\n";
}

// What the last line needs behind it before a new line can follow: a line end, the LF that
// completes a final CR, or nothing.
std::string_view completion(const LastLine& line, std::string_view newline) {
    if (line.end.empty()) return newline;
    if (line.end == "\r") return "\n";
    return {};
}

struct Edit {
    size_t begin;
    size_t end;  // the replaced bytes; begin for an insertion
    int order;   // among edits at one place: replacement, then insertion, then new sections
    std::string text;
};

// The edits that write the entries, in the order of the text.
std::vector<Edit> plannedEdits(std::string_view text, std::span<const IniEntry> entries) {
    for (const IniEntry& entry : entries)
        if (hasLineBreak(entry.section) || hasLineBreak(entry.key) || hasLineBreak(entry.value))
            throw std::invalid_argument("a name or value holds a line break");
    const bool coherent = std::all_of(entries.begin(), entries.end(), [](const IniEntry& entry) {
        return readsBack(entry.section, true) && readsBack(entry.key, false);
    });
    if (entries.size() > 1 && !coherent) {
        // Names that read back as something else: each entry sees the text the one before
        // it left, literally.
        std::string result(text);
        for (const IniEntry& entry : entries) result = iniWithValues(result, {&entry, 1});
        return {{0, text.size(), 0, std::move(result)}};
    }

    std::vector<SectionSlot> sections;
    for (const IniEntry& entry : entries) {
        KeySlot& key = slotOf(slotOf(sections, entry.section), entry.key);
        // A key written again keeps the blanks that lead its earlier value, as they stand
        // in front of where its value is found.
        const size_t lead = key.value.find_first_not_of(" \t");
        key.value = key.value.substr(0, lead == key.value.npos ? key.value.size() : lead);
        key.value += entry.value;
    }
    scan(text, sections);

    const std::string_view newline = newLineOf(text);
    const std::optional<LastLine> last = lastLine(text);
    std::vector<Edit> edits;
    bool endWritten = false;  // whether a key was added behind the text's last line
    for (const SectionSlot& section : sections) {
        if (!section.found) continue;
        std::string added;
        for (const KeySlot& key : section.keys) {
            if (key.found) {
                edits.push_back({key.valueBegin, key.valueEnd, 0, key.value});
                continue;
            }
            // After the section's last key, so that blank lines before the next stay there.
            if (added.empty() && section.insertAt == text.size() && last)
                added += completion(*last, newline);
            added.append(key.name).append("=").append(key.value).append(newline);
        }
        if (added.empty()) continue;
        endWritten = endWritten || section.insertAt == text.size();
        edits.push_back({section.insertAt, section.insertAt, 1, std::move(added)});
    }
    std::string appended;
    for (const SectionSlot& section : sections) {
        if (section.found) continue;
        if (!appended.empty() || endWritten) {
            appended += newline;
        } else if (last) {
            appended += completion(*last, newline);
            if (!trimmed(last->content).empty()) appended += newline;
        }
        appended.append("[").append(section.name).append("]").append(newline);
        for (const KeySlot& key : section.keys)
            appended.append(key.name).append("=").append(key.value).append(newline);
    }
    if (!appended.empty()) edits.push_back({text.size(), text.size(), 2, std::move(appended)});

    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.order < b.order;
    });
    return edits;
}

// The new text as pieces: the old text between the edits, and the edits' texts.
std::vector<std::string_view> pieces(std::string_view text, const std::vector<Edit>& edits) {
    std::vector<std::string_view> result;
    size_t copied = 0;
    for (const Edit& edit : edits) {
        result.push_back(text.substr(copied, edit.begin - copied));
        result.push_back(edit.text);
        copied = edit.end;
    }
    result.push_back(text.substr(copied));
    return result;
}

std::string errnoText(int error) { return std::generic_category().message(error); }

using Failed = SettingsError::Failed;

// A descriptor closed on every path.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The file a write replaces: through links, the file they point to (which may be missing).
fs::path writeTarget(const fs::path& path) {
    fs::path current = path;
    // Followed link by link, so that a link to a file not there yet names where to create it.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error) return current;
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return current;  // a loop of links: the write fails on it with ELOOP
}

// A buffer of that size. Where page faults cost more than the copy (virtual machines), a
// large one asks for huge pages before its first touch.
std::string bufferOf(size_t size) {
    std::string buffer;
    buffer.reserve(size);
    prepareForFilling(buffer.data(), size, 0);
    buffer.resize(size);
    return buffer;
}

// The whole of a regular file. Opening never blocks: a FIFO swapped in is opened without
// waiting for a writer, then refused.
std::string readRegular(const fs::path& path, const std::string& name) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throw SettingsError(name, Failed::reading, errnoText(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw SettingsError(name, Failed::reading, errnoText(errno));
    if (!S_ISREG(status.st_mode))
        throw SettingsError(name, Failed::reading, "it is not a regular file");
    auto tooLarge = [&] {
        return SettingsError(name, Failed::reading,
                             "it is larger than " + std::to_string(IniFile::kLargestFile >> 20) +
                                 " MiB, far beyond any settings file");
    };
    if (status.st_size > IniFile::kLargestFile) throw tooLarge();
    std::string text = bufferOf(static_cast<size_t>(status.st_size) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (filled > static_cast<size_t>(IniFile::kLargestFile)) throw tooLarge();
            text.resize(std::min(text.size() * 2, static_cast<size_t>(IniFile::kLargestFile) + 1));
        }
        const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw SettingsError(name, Failed::reading, errnoText(errno));
        if (count == 0) break;
        filled += static_cast<size_t>(count);
    }
    text.resize(filled);
    return text;
}

// Names of the new files beside the target: its own name, a dot and 16 hex digits.
constexpr size_t kSuffixDigits = 16;

fs::path temporaryBeside(const fs::path& target) {
    static std::mt19937_64 generator{std::random_device{}()};
    char suffix[kSuffixDigits + 2];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(generator()));
    fs::path temporary = target;
    temporary += suffix;
    return temporary;
}

bool isTemporaryName(const std::string& name, const std::string& target) {
    if (name.size() != target.size() + 1 + kSuffixDigits || !name.starts_with(target) ||
        name[target.size()] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(target.size() + 1), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void flushFolder(const fs::path& folder) {
    FileHandle handle(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.get() >= 0) ::fsync(handle.get());
}

// Writes the bytes to a new file beside the target, flushes it to the disk and renames it
// over the target: the target is either as it was or wholly the new bytes. The new file is
// locked while it exists under its name, so that removeLeftovers never takes it.
void replaceWhole(const fs::path& target, const std::vector<std::string_view>& bytes,
                  const struct stat* previous, const WriteFunction& writeBytes,
                  const std::string& name) {
    fs::path temporary;
    FileHandle out;
    for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
        temporary = temporaryBeside(target);
        out.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (out.get() < 0 && errno != EEXIST)
            throw SettingsError(name, Failed::writing, errnoText(errno));
    }
    if (out.get() < 0) throw SettingsError(name, Failed::writing, errnoText(EEXIST));
    auto fail = [&](const std::string& reason) {
        ::unlink(temporary.c_str());
        return SettingsError(name, Failed::writing, reason);
    };
    ::flock(out.get(), LOCK_EX);
    if (previous) {
        // The file keeps its permissions and, where we may, its owner.
        ::fchmod(out.get(), previous->st_mode & 07777);
        if (previous->st_uid != ::geteuid() || previous->st_gid != ::getegid())
            if (::fchown(out.get(), previous->st_uid, previous->st_gid) != 0) {
                // Not ours to give away: the file becomes ours, as an editor would leave it.
            }
    }
    for (std::string_view piece : bytes) {
        const char* data = piece.data();
        size_t left = piece.size();
        while (left > 0) {
            const size_t chunk = std::min<size_t>(left, 1 << 20);
            const ssize_t count =
                writeBytes ? writeBytes(out.get(), data, chunk) : ::write(out.get(), data, chunk);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) throw fail(errnoText(errno));
            if (count == 0) throw fail(errnoText(ENOSPC));
            data += count;
            left -= static_cast<size_t>(count);
        }
    }
    if (::fsync(out.get()) != 0) throw fail(errnoText(errno));
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw fail(errnoText(errno));
    ::close(out.release());
    flushFolder(target.parent_path());
}

}  // namespace

SettingsError::SettingsError(const std::string& path, Failed failed, const std::string& reason)
    : std::runtime_error("\"" + path + "\" cannot be " +
                         (failed == Failed::reading ? "read" : "written") + ": " + reason + "."),
      m_path(path),
      m_failed(failed),
      m_reason(reason) {}

std::vector<std::optional<std::string>> iniValues(std::string_view text,
                                                  std::span<const IniKey> keys) {
    std::vector<SectionSlot> sections;
    for (const IniKey& key : keys) slotOf(slotOf(sections, key.section), key.key);
    scan(text, sections);
    std::vector<std::optional<std::string>> values;
    for (const IniKey& key : keys) {
        const KeySlot& slot = slotOf(slotOf(sections, key.section), key.key);
        if (slot.found)
            values.push_back(stripQuotes(
                trimmed(text.substr(slot.valueBegin, slot.valueEnd - slot.valueBegin))));
        else
            values.push_back(std::nullopt);
    }
    return values;
}

std::string iniValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view defaultValue) {
    const IniKey asked[] = {{section, key}};
    return iniValues(text, asked).front().value_or(std::string(defaultValue));
}

std::string iniWithValues(std::string_view text, std::span<const IniEntry> entries) {
    const std::vector<Edit> edits = plannedEdits(text, entries);
    std::string result;
    for (std::string_view piece : pieces(text, edits)) result += piece;
    return result;
}

std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value) {
    const IniEntry entry{section, key, value};
    return iniWithValues(text, {&entry, 1});
}

IniFile::IniFile(std::filesystem::path path) : m_path(std::move(path)) {}

bool IniFile::exists() const {
    std::error_code ignored;
    return fs::is_regular_file(m_path, ignored);
}

std::optional<std::string> IniFile::readAll() const {
    struct stat status {};
    if (::stat(m_path.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw SettingsError(m_path.string(), Failed::reading, errnoText(errno));
    }
    if (!S_ISREG(status.st_mode))
        throw SettingsError(m_path.string(), Failed::reading, "it is not a regular file");
    return readRegular(m_path, m_path.string());
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    try {
        const std::optional<std::string> text = readAll();
        if (text) return iniValue(*text, section, key, defaultValue);
    } catch (const SettingsError&) {
    }
    return std::string(defaultValue);
}

void IniFile::write(std::span<const IniEntry> entries, const WriteFunction& writeBytes) {
    const std::string name = m_path.string();
    const fs::path target = writeTarget(m_path);
    struct stat previous {};
    bool existed = true;
    if (::stat(target.c_str(), &previous) != 0) {
        if (errno != ENOENT) throw SettingsError(name, Failed::writing, errnoText(errno));
        existed = false;
    } else if (!S_ISREG(previous.st_mode)) {
        // A device or a FIFO is never opened: it could block or never end.
        throw SettingsError(name, Failed::writing, "it is not a regular file");
    }
    const std::string text = existed ? readRegular(target, name) : std::string();
    // Keys in ASCII appended to UTF-16 text would be read by nobody and spoil the file.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        throw SettingsError(name, Failed::writing,
                            "it is UTF-16 text, which Splicor cannot edit; save it as UTF-8");
    if (text.find('\0') != std::string::npos)
        throw SettingsError(name, Failed::writing, "it holds zero bytes: it is no text file");
    if (existed) {
        // A read-only file stays unwritten even when its folder would allow the rename.
        FileHandle probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (probe.get() < 0) throw SettingsError(name, Failed::writing, errnoText(errno));
    }
    std::vector<Edit> edits;
    try {
        edits = plannedEdits(text, entries);
    } catch (const std::invalid_argument& error) {
        throw SettingsError(name, Failed::writing, error.what());
    }
    IniFile(target).removeLeftovers();
    // Written from the old text and the edits: the file is never copied in memory.
    replaceWhole(target, pieces(text, edits), existed ? &previous : nullptr, writeBytes, name);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    const IniEntry entry{section, key, value};
    write({&entry, 1});
}

void IniFile::removeLeftovers() const {
    const fs::path target = writeTarget(m_path);
    const std::string own = target.filename().string();
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!isTemporaryName(entry->path().filename().string(), own)) continue;
        const fs::path path = entry->path();
        FileHandle file(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (file.get() < 0) continue;
        struct stat held {};
        if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid())
            continue;
        // A write in progress holds its lock until the rename.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            ::unlink(path.c_str());
    }
}

}  // namespace splicor
