// The DivX 5 two-pass log reader: one line per frame, its 4th TAB field the frame's bits.
#include "analysis/EncoderLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/FreshMemory.h"
#include "analysis/LogLines.h"
#include "analysis/NumberText.h"

namespace splicor {
namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;

// product ÷ 200 rounded to nearest, ties to even.
template <typename Wide>
Wide divideBy200(Wide product) {
    Wide quotient = product / 200;
    Wide remainder = product % 200;
    if (remainder < 0) {
        remainder += 200;
        quotient -= 1;
    }
    // Without branches: the remainders of frame sizes fall either way at random.
    quotient += static_cast<Wide>((remainder > 100) | ((remainder == 100) & ((quotient & 1) != 0)));
    return quotient;
}

constexpr int64_t kSmall = int64_t{1} << 55;  // value × 201 still fits in 64 bits

}  // namespace

int64_t scaleByOnePointZeroZeroFive(int64_t value, size_t line) {
    if (value > -kSmall && value < kSmall) return divideBy200(value * 201);
    const Int128 quotient = divideBy200(static_cast<Int128>(value) * 201);
    if (quotient > INT64_MAX || quotient < INT64_MIN)
        throw AnalysisError("line " + std::to_string(line) +
                            ": the frame position × 1.005 lies beyond the 64-bit range");
    return static_cast<int64_t>(quotient);
}

namespace {

// Up to eight plain digits read at once, eight bytes wide; false for anything else. The 8
// bytes from text.data() must be readable.
bool eightDigits(std::string_view text, int64_t& value) {
    uint64_t bytes;
    std::memcpy(&bytes, text.data(), sizeof bytes);
    // The text's bytes to the top (the x86 byte order puts the first at the bottom), zeros
    // as leading digits in front of them.
    const unsigned shift = 8 * static_cast<unsigned>(sizeof bytes - text.size());
    constexpr uint64_t kZeros = 0x3030303030303030;
    bytes = (bytes << shift) | (kZeros & ((uint64_t{1} << shift) - 1));
    // Each byte 0x30 to 0x39: its high half 3, and adding 6 keeps it 3.
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    if ((bytes & kHigh) != kZeros || ((bytes + 0x0606060606060606) & kHigh) != kZeros) return false;
    bytes -= kZeros;
    bytes = bytes * 10 + (bytes >> 8);  // pairs of digits
    bytes = ((bytes & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32)) +
             ((bytes >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32))) >>
            32;
    value = static_cast<int64_t>(bytes);
    return true;
}

// The frame size: plain digits, as the encoder writes them, are read here; anything else
// goes through the full integer rules. kFieldReadable bytes from field.data() are readable.
std::optional<int64_t> frameBits(std::string_view field) {
    static_assert(LogLineReader::kFieldReadable == 8);
    if (field.empty() || field.size() > 18) return parseInt64(field);
    if (int64_t value; field.size() <= 8) {
        if (eightDigits(field, value)) return value;
        return parseInt64(field);
    }
    int64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return parseInt64(field);
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

}  // namespace

bool IsValidEncoderLog(const std::string& FileName) {
    char start[100];
    size_t count = 0;
    {
        InputFile file(FileName);  // a file that cannot be read is a failure, not a wrong format
        count = file.readAt(0, start, sizeof start);
    }
    if (count < sizeof start) return false;
    for (size_t i = 1; i < sizeof start; ++i)
        if (start[i] == kLF && start[i - 1] != kCR) return false;
    return true;
}

Analysis ReadEncoderLog(InputFile& file, const Progress& progress, std::stop_token stop) {
    LogLineReader reader(file, [&stop] { throwIfStopped(stop); });
    Analysis analysis;
    analysis.mode = InputMode::encoderLog;
    auto& positions = analysis.FramePositions;
    int64_t sum = 0;

    reader.readLine();
    const std::string_view line2 = reader.readLine();
    const auto total = parseInt32(line2.size() >= 9 ? line2.substr(8, 100) : std::string_view());
    if (!total)
        throw AnalysisError("line 2: no frame total from its 9th character on (" + quoted(line2) +
                            ")");
    for (int i = 0; i < 3; ++i) reader.readLine();
    // Every frame line holds four TABs, a digit and its end: the file's size bounds the
    // count, so the list never moves while it fills.
    const size_t bound = hugePageCount(
        std::min<size_t>(static_cast<size_t>(std::max<int64_t>(file.size(), 0)) / 6 + 1,
                         size_t{1} << 24),
        sizeof(int64_t));
    positions.reserve(bound);
    prepareForFilling(
        positions.data(), bound * sizeof(int64_t),
        std::min<size_t>(bound, static_cast<size_t>(std::max(*total, 0))) * sizeof(int64_t));

    // Sums are scaled as they come while they are small; from the first large one on they
    // wait for the pass behind the loop, which names the line of an overflow.
    size_t firstUnscaled = SIZE_MAX;
    size_t count = 0;
    while (!reader.atEnd()) {
        if (count % 300 == 0) {
            throwIfStopped(stop);
            reportProgress(progress, static_cast<long double>(count) / *total * 100);
        }
        ++count;
        const size_t lineNumber = count + 5;
        std::string_view field;
        const bool fourTabs = reader.readFourthField(field);
        const auto bits = fourTabs ? frameBits(field) : std::nullopt;
        if (!bits) {
            throw AnalysisError("line " + std::to_string(lineNumber) +
                                (!fourTabs
                                     ? std::string(": fewer than four TAB characters")
                                     : ": the frame size in the 4th field is not an integer (" +
                                           quoted(field) + ")"));
        }
        if (__builtin_add_overflow(sum, *bits, &sum))
            throw AnalysisError("line " + std::to_string(lineNumber) +
                                ": the frame sizes add up beyond the 64-bit range");
        if (firstUnscaled == SIZE_MAX && sum > -kSmall && sum < kSmall) {
            positions.push_back(divideBy200(sum * 201));
        } else {
            firstUnscaled = std::min(firstUnscaled, positions.size());
            positions.push_back(sum);
        }
    }

    for (size_t i = firstUnscaled; i < positions.size(); ++i)
        positions[i] = scaleByOnePointZeroZeroFive(positions[i], i + 6);
    if (positions.empty())
        throw AnalysisError("the log holds no frame line after its 5 header lines");
    if (positions.size() > UINT32_MAX)
        throw AnalysisError("the log holds more than 4294967295 frames");
    analysis.FrameCount = static_cast<uint32_t>(positions.size());
    analysis.MovieBytes = positions.back() / 8;
    return analysis;
}

}  // namespace splicor
