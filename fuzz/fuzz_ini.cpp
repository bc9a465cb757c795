// Fuzzes the settings file engine: a file is read, one key is written, and the file is read
// again. The written key reads back, every other key reads as before, and every line that is
// not the written key's comes through byte for byte.
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "settings/IniFile.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// What reading gives for a written value: blanks around it and one pair of quotes dropped.
std::string readBack(std::string_view value) {
    value = trimmed(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Lines with their line ends; a byte order mark stays on the first.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
        result.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return result;
}

std::string_view withoutEnd(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | (a[i] >= 'A' && a[i] <= 'Z' ? 0x20 : 0)) !=
            (b[i] | (b[i] >= 'A' && b[i] <= 'Z' ? 0x20 : 0)))
            return false;
    return true;
}

struct KeyInSection {
    std::string section;
    std::string key;
};

// Section and key names as a reader sees them, for the first lines of the text.
std::vector<KeyInSection> keysOf(std::string_view text) {
    std::vector<KeyInSection> keys;
    std::string section;
    bool inSection = false;
    for (std::string_view line : lines(text)) {
        if (keys.size() >= 64) break;
        std::string_view content = withoutEnd(line);
        if (line.data() == text.data() && content.starts_with("\xEF\xBB\xBF"))
            content.remove_prefix(3);
        std::string_view rest = content;
        while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() == ';') continue;
        if (rest.front() == '[') {
            rest.remove_prefix(1);
            section = std::string(trimmed(rest.substr(0, rest.find(']'))));
            inSection = true;
            continue;
        }
        const size_t equals = content.find('=');
        if (inSection && equals != std::string_view::npos)
            keys.push_back({section, std::string(trimmed(content.substr(0, equals)))});
    }
    return keys;
}

// A name a key line or section line can carry and give back unchanged.
bool roundTrips(std::string_view name, bool isSection) {
    if (name != trimmed(name)) return false;
    if (name.find_first_of(isSection ? "]\r\n" : "=\r\n") != std::string_view::npos) return false;
    if (!isSection && (name.starts_with(';') || name.starts_with('['))) return false;
    return true;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes a piece of up to 255 bytes, its length in the first byte.
std::string_view piece(std::string_view& input) {
    if (input.empty()) return {};
    const size_t length =
        std::min<size_t>(static_cast<unsigned char>(input.front()), input.size() - 1);
    const std::string_view taken = input.substr(1, length);
    input.remove_prefix(1 + length);
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string section(piece(input));
    const std::string key(piece(input));
    const std::string value(piece(input));
    const std::string_view before = input;
    if (section.find_first_of("\r\n") != std::string::npos ||
        key.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
        return 0;

    const std::string path = splicor::fuzz::scratch().write("Splicor.ini", before);
    splicor::IniFile ini(path);
    std::vector<std::string> earlier;
    const std::vector<KeyInSection> keys = keysOf(before);
    for (const auto& other : keys)
        earlier.push_back(splicor::iniValue(before, other.section, other.key, "\x01missing"));

    ini.writeString(section, key, value);
    const std::string after = fileText(path);
    FUZZ_CHECK(after == splicor::iniWithValue(before, section, key, value));

    const bool readable = roundTrips(section, true) && roundTrips(key, false);
    if (readable) FUZZ_CHECK(ini.readString(section, key, "\x01missing") == readBack(value));
    for (size_t i = 0; i < keys.size(); ++i) {
        // A key name that does not read back as itself may read as any key of its section.
        if (sameName(keys[i].section, section) && (sameName(keys[i].key, key) || !readable))
            continue;
        FUZZ_CHECK(splicor::iniValue(after, keys[i].section, keys[i].key, "\x01missing") ==
                   earlier[i]);
    }

    // The old lines come through in order; at most one is the written key's, changed only
    // behind its "=", and a last line without a line end may gain one. New lines are a blank,
    // the section line and the key line.
    // A byte order mark stays in front and is no line.
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    const bool marked = before.starts_with(kMark);
    if (marked) FUZZ_CHECK(std::string_view(after).starts_with(kMark));
    const auto old = lines(marked ? before.substr(kMark.size()) : before);
    const auto now =
        lines(marked ? std::string_view(after).substr(kMark.size()) : std::string_view(after));
    auto isNewLine = [&](std::string_view line) {
        line = withoutEnd(line);
        return line.empty() || line == "[" + section + "]" || line == key + "=" + value;
    };
    auto isReplacement = [](std::string_view was, std::string_view is) {
        const size_t equals = was.find('=');
        const size_t endBytes = was.size() - withoutEnd(was).size();
        return equals != std::string_view::npos && is.size() >= equals + 1 + endBytes &&
               is.substr(0, equals + 1) == was.substr(0, equals + 1) &&
               is.substr(is.size() - endBytes) == was.substr(was.size() - endBytes);
    };
    size_t i = 0, j = 0, added = 0;
    bool replaced = false;
    while (i < old.size()) {
        if (j < now.size() && now[j] == old[i]) {
            ++i, ++j;
        } else if (j < now.size() && i + 1 == old.size() && !old[i].ends_with('\n') &&
                   now[j].starts_with(old[i]) &&
                   (now[j].substr(old[i].size()) == "\n" ||
                    now[j].substr(old[i].size()) == "\r\n")) {
            ++i, ++j;
        } else if (j < now.size() && !replaced && isReplacement(old[i], now[j])) {
            replaced = true;
            ++i, ++j;
        } else {
            FUZZ_CHECK(j < now.size() && isNewLine(now[j]));
            ++added, ++j;
        }
    }
    for (; j < now.size(); ++j, ++added) FUZZ_CHECK(isNewLine(now[j]));
    FUZZ_CHECK(added <= 3);
    FUZZ_CHECK(replaced || added >= 1 || after == before);  // the same value again

    // Keys written at once, as a Save writes them, give what writing them in turn gives.
    std::vector<splicor::IniEntry> batch{{section, key, value}};
    if (!keys.empty() && (keys.front().section + keys.front().key).find('\r') == std::string::npos)
        batch.push_back({keys.front().section, keys.front().key, key});
    batch.push_back({key, section, value});
    batch.push_back({section, value, key});
    std::string oneByOne(before);
    for (const auto& entry : batch)
        oneByOne = splicor::iniWithValue(oneByOne, entry.section, entry.key, entry.value);
    FUZZ_CHECK(splicor::iniWithValues(before, batch) == oneByOne);
    return 0;
}
