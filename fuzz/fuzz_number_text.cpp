// Fuzzes the number texts: parseReal, parseInt32 and parseInt64 accept exactly the texts of
// the grammar (checked here with regular expressions), give the grammar's value, and read
// back what formatGeneral and std::to_string write.
#include <charconv>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>

#include "FuzzSupport.h"
#include "analysis/NumberText.h"

namespace {

using splicor::Int128;

const std::regex& realGrammar() {
    static const std::regex grammar(" *([+-]?)([0-9]+)(\\.([0-9]+))?([eE]([+-]?)([0-9]+))?");
    return grammar;
}

const std::regex& integerGrammar() {
    static const std::regex grammar(" *([+-]?)(?:(\\$|x|X|0x|0X)([0-9a-fA-F]+)|([0-9]+))");
    return grammar;
}

// The value of the digits, saturated far beyond 64 bits.
Int128 digitValue(const std::string& digits, int base) {
    Int128 value = 0;
    const Int128 cap = static_cast<Int128>(1) << 100;
    for (char c : digits) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * base + digit;
        if (value > cap) return cap;
    }
    return value;
}

void checkInteger(const std::string& text) {
    std::smatch match;
    const bool grammatical = std::regex_match(text, match, integerGrammar());
    const auto as32 = splicor::parseInt32(text);
    const auto as64 = splicor::parseInt64(text);
    if (!grammatical) {
        FUZZ_CHECK(!as32 && !as64);
        return;
    }
    const bool hex = match[2].matched;
    Int128 value = digitValue(hex ? match[3].str() : match[4].str(), hex ? 16 : 10);
    if (match[1].str() == "-") value = -value;
    FUZZ_CHECK(as64.has_value() == (value >= INT64_MIN && value <= INT64_MAX));
    FUZZ_CHECK(as32.has_value() == (value >= INT32_MIN && value <= INT32_MAX));
    if (as64) FUZZ_CHECK(*as64 == value);
    if (as32) FUZZ_CHECK(*as32 == value);
}

// Decimal exponent of the first significant digit, or nothing for a zero mantissa.
std::optional<long long> magnitude(const std::smatch& match) {
    const std::string whole = match[2].str();
    const std::string fraction = match[4].str();
    long long exponent = 0;
    if (match[7].matched) {
        for (char c : match[7].str())
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);
        if (match[6].str() == "-") exponent = -exponent;
    }
    const size_t firstWhole = whole.find_first_not_of('0');
    if (firstWhole != std::string::npos)
        return static_cast<long long>(whole.size() - firstWhole) - 1 + exponent;
    const size_t firstFraction = fraction.find_first_not_of('0');
    if (firstFraction == std::string::npos) return std::nullopt;
    return -static_cast<long long>(firstFraction) - 1 + exponent;
}

void checkReal(const std::string& text) {
    std::smatch match;
    const bool grammatical = std::regex_match(text, match, realGrammar());
    const auto value = splicor::parseReal(text);
    if (!grammatical) {
        FUZZ_CHECK(!value);
        return;
    }
    const auto order = magnitude(match);
    if (!order) {
        FUZZ_CHECK(value && *value == 0);
        return;
    }
    if (*order >= 309) {  // above the largest double, 1.8e308
        FUZZ_CHECK(!value);
        return;
    }
    if (*order < 308) FUZZ_CHECK(value.has_value());
    if (!value) return;
    FUZZ_CHECK(std::isfinite(*value));
    FUZZ_CHECK(!std::signbit(*value) || match[1].str() == "-");
    if (*order < -307) {  // below the normal doubles: zero or a subnormal, never more
        FUZZ_CHECK(std::fabs(*value) < 1e-306);
        return;
    }
    // Normal numbers come out within the precision of a double.
    const double lower = std::pow(10.0L, static_cast<long double>(*order));
    FUZZ_CHECK(std::fabs(*value) >= lower * 0.999999 && std::fabs(*value) <= lower * 10.000001);
}

void checkRoundTrips(const uint8_t* data, size_t size) {
    if (size >= 8) {
        int64_t integer;
        std::memcpy(&integer, data, sizeof integer);
        FUZZ_CHECK(splicor::parseInt64(std::to_string(integer)) == integer);
        FUZZ_CHECK(splicor::parseInt32(std::to_string(static_cast<int32_t>(integer))) ==
                   static_cast<int32_t>(integer));
        double real;
        std::memcpy(&real, data, sizeof real);
        if (std::isfinite(real)) {
            char shortest[64];
            const auto end = std::to_chars(shortest, shortest + sizeof shortest, real).ptr;
            const std::string exact(shortest, end);
            FUZZ_CHECK(splicor::parseReal(exact) == real);
            // Fifteen digits round the largest doubles up beyond the range; the rest read back.
            const auto general = splicor::parseReal(splicor::formatGeneral(real));
            FUZZ_CHECK(general.has_value() || std::fabs(real) > 1.79769313486231e308);
            if (general) FUZZ_CHECK(std::fabs(*general - real) <= std::fabs(real) * 1e-14);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 512) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkInteger(text);
    checkReal(text);
    checkRoundTrips(data, size);
    return 0;
}
