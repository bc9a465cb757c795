// A subtitle file's bytes as text that the cutters read in ASCII, and back into the bytes of the
// file's own encoding: only the times a cutter rewrites change, every other byte stays.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace splicor::subtitles {

// Why a sidecar is left alone; the message is the reason, without the file's name.
class SidecarError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the cutters see: ASCII-compatible bytes. UTF-8 and Latin-1 are read as they are; UTF-16
// is carried as UTF-8 (a lone surrogate as its three-byte form), so that it goes back unchanged.
enum class TextEncoding { AsciiCompatible, Utf8Bom, Utf16Le, Utf16Be };

struct DecodedText {
    TextEncoding encoding = TextEncoding::AsciiCompatible;
    std::string text;  // without the byte order mark
};

// Throws SidecarError for a text of an encoding the cutters cannot read (NUL bytes without a
// UTF-16 byte order mark, an odd number of UTF-16 bytes).
DecodedText decodeText(const std::string& bytes);
// The text in the encoding, with the byte order mark decodeText took off.
std::string encodeText(std::string_view text, TextEncoding encoding);

// One line and the end it had: "\r\n", "\n", "\r", or "" for a last line without one.
struct TextLine {
    std::string_view body;
    std::string_view end;
};
std::vector<TextLine> splitLines(std::string_view text);

bool isBlank(std::string_view text);
std::string_view trimmed(std::string_view text);

// Reads a run of decimal digits at text[pos...] into value; false when there is none or it
// would exceed 18 digits.
bool readDigits(std::string_view text, size_t& pos, int64_t& value, size_t* count = nullptr);

// A clock time "H:MM:SS" + separator + fraction, the hours as wide as needed (at least minHours
// digits), the fraction with fractionDigits digits (3 milliseconds, 2 centiseconds).
std::string clockText(int64_t units, int fractionDigits, char separator, int minHours);

// A cue's times clipped to a part [partStart, partEnd) and made relative to its start; false when
// the cue does not show within the part. A cue of no length belongs to the part it starts in.
bool clipToPart(int64_t& start, int64_t& end, int64_t partStart, int64_t partEnd);

}  // namespace splicor::subtitles
