// Number texts, rounding and the time text.
#include "analysis/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace splicor {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only spaces count as blanks, not TABs. The result is the index of the first other character, or
// text.size() when the text is empty or all blanks.
size_t skipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

// The integer text with its sign; fails beyond maxPositive (or its negative minus one).
std::optional<int64_t> parseInteger(std::string_view text, uint64_t maxPositive) {
    size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // A lone "$", "x" or "X" switches to hex. "0x" needs a character after the "0", so "0" alone
    // stays decimal zero and "0x1F" reads as 31.
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // An empty or all-blank text, or a sign or hex prefix with nothing behind it, fails here.
    if (i >= text.size()) return std::nullopt;
    // The negative side allows one more, so for int32 "-2147483648" fits while "2147483648" does
    // not.
    const uint64_t limit = negative ? maxPositive + 1 : maxPositive;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = base == 10 ? (isDigit(text[i]) ? text[i] - '0' : -1) : hexValue(text[i]);
        if (digit < 0) return std::nullopt;
        // Each step checks the multiply and the add for 64-bit overflow as well as the limit. A
        // long run of digits fails as soon as the value passes the limit, even if more digits
        // follow.
        if (__builtin_mul_overflow(magnitude, static_cast<uint64_t>(base), &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<uint64_t>(digit), &magnitude) || magnitude > limit)
            return std::nullopt;
    }
    // C++20 conversion is modular, so 0 - 2^63 becomes INT64_MIN exactly.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The power of ten of the first significant digit of a grammatical real number without its
// sign (saturated far beyond the range of a double); 0 when all digits are zeros.
long long decimalOrder(std::string_view number) {
    // Exponent digits saturate at 2^40, so an absurd exponent cannot overflow and keeps its sign.
    const size_t exponentAt = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponentAt);
    long long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = number.substr(exponentAt + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
        for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1LL << 40);
        if (negative) exponent = -exponent;
    }
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return 0;
    // For example, "123.4" gives first 0 and point 3, so place 2; "0.005" gives first 4 and point
    // 1, so place -3.
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    return place + exponent;
}

}  // namespace

std::optional<double> parseReal(std::string_view text) {
    // The text is first checked against the grammar by hand, and only then converted with
    // from_chars. ".5" and "5." both fail because digits are needed on each side of the point, and
    // trailing blanks fail too.
    size_t i = skipBlanks(text);
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t mantissa = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == mantissa) return std::nullopt;
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == fraction) return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const size_t exponent = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        if (i == exponent) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    // from_chars takes no "+" and ignores the locale, which is what we want.
    size_t from = start;
    // The grammar check above proved a digit is present, so text[from] exists.
    if (text[from] == '+') ++from;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data() + from, text.data() + text.size(), value);
    // For example, "1e400" has order 400 > 0 and fails, while "1e-400" has order -400 and gives
    // 0.0. An order of 0 or less cannot overflow a double, so only underflow is left.
    if (error == std::errc::result_out_of_range) {
        // Too small reads as zero; too large is no number we can hold. Which one it is
        // follows from the place of the first significant digit and the exponent together.
        if (decimalOrder(text.substr(mantissa)) > 0) return std::nullopt;
        return 0.0;
    }
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int32_t> parseInt32(std::string_view text) {
    // The limit keeps the value within int32, so the narrowing cast cannot change it.
    const auto value = parseInteger(text, static_cast<uint64_t>(INT32_MAX));
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<int64_t> parseInt64(std::string_view text) {
    return parseInteger(text, static_cast<uint64_t>(INT64_MAX));
}

int64_t roundHalfEven(long double value) {
    if (std::isnan(value)) return 0;
    // Values at or beyond the int64 range are clamped before llrint, which has no defined result
    // for them. Halves round to even: 2.5 gives 2 and 3.5 gives 4.
    if (value >= 9223372036854775807.0L) return INT64_MAX;
    if (value <= -9223372036854775808.0L) return INT64_MIN;
    return std::llrint(value);  // the default rounding mode: to nearest, ties to even
}

int64_t truncToInt(long double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0L) return INT64_MAX;
    if (value <= -9223372036854775808.0L) return INT64_MIN;
    // The cast rounds toward zero, so -2.7 gives -2.
    return static_cast<int64_t>(value);
}

std::string formatGeneral(double value, char decimalPoint) {
    char buffer[64];
    // Precision 15 in general form works like "%.15g": 0.1 gives "0.1" and 1e20 gives "1e+20". 64
    // bytes hold any such result.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, 15);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == '.') c = decimalPoint;
    return text;
}

std::string timeText(uint32_t frames, double frameRate, char separator) {
    constexpr int64_t day = 24LL * 60 * 60 * 1000;
    const long double seconds = static_cast<long double>(frames) / frameRate;
    long double millis = seconds * 1000.0L;
    if (!std::isfinite(millis)) millis = 0;
    // Bring huge values into range first; the day wraps anyway.
    if (std::fabs(millis) > 1e15L) millis = std::fmod(millis, static_cast<long double>(day));
    int64_t ms = roundHalfEven(millis) % day;
    // A negative frame rate gives negative milliseconds, which this folds into the day: -1000 ms
    // becomes 86399000, shown as "23:59:59".
    if (ms < 0) ms += day;
    const int64_t totalSeconds = ms / 1000;
    const int64_t hours = totalSeconds / 3600;
    const int64_t minutes = totalSeconds / 60 % 60;
    const int64_t secs = totalSeconds % 60;
    // Hours are not padded and stay below 24. For example, 90000 frames at 25 fps give 3600000 ms,
    // shown as "1:00:00".
    std::string text = std::to_string(hours);
    text += separator;
    text += static_cast<char>('0' + minutes / 10);
    text += static_cast<char>('0' + minutes % 10);
    text += separator;
    text += static_cast<char>('0' + secs / 10);
    text += static_cast<char>('0' + secs % 10);
    return text;
}

std::string grouped(int64_t number) {
    const std::string digits =
        std::to_string(number < 0 ? -static_cast<uint64_t>(number) : static_cast<uint64_t>(number));
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits from it to the end:
        // "1234" becomes "1,234".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return (number < 0 ? "-" : "") + out;
}

int64_t bytesToMB(int64_t bytes) {
    // The result is rounded half to even: 1.5 MiB (1572864 bytes) gives 2, and 2.5 MiB gives 2.
    return roundHalfEven(static_cast<long double>(bytes) / 1024.0L / 1024.0L);
}

}  // namespace splicor
