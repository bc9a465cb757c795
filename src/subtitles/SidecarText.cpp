// Encodings and lines of subtitle files, kept byte for byte where nothing is rewritten.
#include "subtitles/SidecarText.h"

#include <algorithm>

namespace splicor::subtitles {
namespace {

bool startsWith(const std::string& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

// Surrogate values are not rejected, so a lone 0xD800 gets its three-byte form, which toUtf16
// turns back into the same unit. As an example, 0xE9 gives C3 A9.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string fromUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) throw SidecarError("UTF-16 text with an odd number of bytes");
    const auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Assembles one 16-bit unit from byte pair i in the given byte order.
        return static_cast<uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    const size_t units = bytes.size() / 2;
    std::string out;
    // Reserving one byte per unit covers ASCII text; longer characters grow the string.
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const uint32_t first = unit(i);
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (first >= 0xD800 && first < 0xDC00 && i + 1 < units) {
            const uint32_t second = unit(i + 1);
            if (second >= 0xDC00 && second < 0xE000) {
                appendUtf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, first);  // a lone surrogate too, so that it goes back as it was
    }
    return out;
}

std::string toUtf16(std::string_view text, bool bigEndian) {
    std::string out;
    out.reserve(text.size() * 2);
    const auto put = [&](uint32_t unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    };
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte alone. The inner loop stops at the text's
        // end, so a sequence cut short is built from the bytes it has.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // Code points above 0xFFFF are split back into a surrogate pair, the reverse of
        // fromUtf16's join.
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

}  // namespace

DecodedText decodeText(const std::string& bytes) {
    DecodedText decoded;
    // Byte order marks are tested as UTF-8, then UTF-16 little-endian, then big-endian; the mark
    // itself is stripped from the text.
    if (startsWith(bytes, kUtf8Bom)) {
        decoded.encoding = TextEncoding::Utf8Bom;
        decoded.text = bytes.substr(kUtf8Bom.size());
    } else if (startsWith(bytes, kUtf16LeBom)) {
        decoded.encoding = TextEncoding::Utf16Le;
        decoded.text = fromUtf16(std::string_view(bytes).substr(2), false);
    } else if (startsWith(bytes, kUtf16BeBom)) {
        decoded.encoding = TextEncoding::Utf16Be;
        decoded.text = fromUtf16(std::string_view(bytes).substr(2), true);
    } else {
        if (bytes.find('\0') != std::string::npos)
            throw SidecarError(
                "NUL bytes in a text without a byte order mark (UTF-16 needs one); not a text "
                "encoding the cutter reads");
        // Without a byte order mark the bytes pass unchanged as AsciiCompatible, so UTF-8 and
        // Latin-1 both go back byte for byte.
        decoded.text = bytes;
    }
    return decoded;
}

std::string encodeText(std::string_view text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8Bom:
            // Each case puts back the mark decodeText stripped; AsciiCompatible adds none.
            return std::string(kUtf8Bom) + std::string(text);
        case TextEncoding::Utf16Le:
            return std::string(kUtf16LeBom) + toUtf16(text, false);
        case TextEncoding::Utf16Be:
            return std::string(kUtf16BeBom) + toUtf16(text, true);
        case TextEncoding::AsciiCompatible:
            break;
    }
    return std::string(text);
}

// The views point into text, so text must outlive the lines. "\r\n" is one end, and a lone '\r' or
// '\n' is one each. An empty text gives no lines, and a final end adds no empty line. "a\r\nb\rc"
// gives ("a","\r\n"), ("b","\r"), ("c","").
std::vector<TextLine> splitLines(std::string_view text) {
    std::vector<TextLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back({text.substr(pos), {}});
            break;
        }
        const size_t endLength =
            text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        lines.push_back({text.substr(pos, end - pos), text.substr(end, endLength)});
        pos = end + endLength;
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    // A text of only spaces and tabs trims to empty.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

bool readDigits(std::string_view text, size_t& pos, int64_t& value, size_t* count) {
    const size_t start = pos;
    value = 0;
    // At most 18 digits are read, which keeps the value below 10^18 and so within int64_t.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 18)
        value = value * 10 + (text[pos++] - '0');
    if (count) *count = pos - start;
    // Fails when there is no digit, or when a 19th digit follows, so a longer number is rejected
    // rather than split in two.
    return pos > start && (pos == text.size() || text[pos] < '0' || text[pos] > '9');
}

// Units 3723500 with three fraction digits give a fraction of 500 and 3723 s. With minHours 2 that
// is "01:02:03" plus the separator and "500".
std::string clockText(int64_t units, int fractionDigits, char separator, int minHours) {
    int64_t perSecond = 1;
    for (int i = 0; i < fractionDigits; ++i) perSecond *= 10;
    const int64_t fraction = units % perSecond;
    const int64_t seconds = units / perSecond;
    std::string hours = std::to_string(seconds / 3600);
    if (hours.size() < static_cast<size_t>(minHours)) hours.insert(0, minHours - hours.size(), '0');
    const auto two = [](int64_t value) {
        return std::string(value < 10 ? "0" : "") + std::to_string(value);
    };
    std::string fractionText = std::to_string(fraction);
    // Pads the fraction to its width: 5 ms becomes "005".
    fractionText.insert(0, static_cast<size_t>(fractionDigits) - fractionText.size(), '0');
    return hours + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60) + separator +
           fractionText;
}

bool clipToPart(int64_t& start, int64_t& end, int64_t partStart, int64_t partEnd) {
    // A cue of no length shows only if it starts in [partStart, partEnd). Any other cue must
    // overlap the part and have start below end, so a cue whose end comes before its start never
    // shows.
    const bool shows = start == end ? start >= partStart && start < partEnd
                                    : start < partEnd && end > partStart && start < end;
    if (!shows) return false;
    // The cue from 9000 to 12000 ms in the part [10000, 20000) becomes 0 to 2000.
    start = std::max(start, partStart) - partStart;
    end = std::min(end, partEnd) - partStart;
    return true;
}

}  // namespace splicor::subtitles
