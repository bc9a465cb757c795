/*
 * Table-driven checks of the text-to-number parsers and the number formatters. Each parser returns
 * a whole value or nullopt, never a partial parse, so a stray space, comma or missing digit
 * rejects the whole text. The integer parsers take a sign before a hex prefix and refuse anything
 * beyond their type's range. The formatting cases fix the rounding, the decimal separator and the
 * 24-hour wrap of times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "analysis/NumberText.h"

namespace splicor {
namespace {

TEST(NumberText, RealNumbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // A leading space is allowed, but a leading TAB or a trailing space is not; both sides of a
    // point need digits; an exponent too large gives nullopt, while one too small gives 0.
    const Case cases[] = {
        {"25", 25},
        {" 25", 25},
        {"25 ", std::nullopt},
        {"25,0", std::nullopt},
        {"2.5e1", 25},
        {"+1.5", 1.5},
        {"-0.001", -0.001},
        {"499.99", 499.99},
        {"1E-2", 0.01},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"abc", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"\t25", std::nullopt},
        {"1e999", std::nullopt},
        {"1e-999", 0},
        {"0x10", std::nullopt},
        {"23.976", 23.976},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberText, Integers) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    // $, x, X and 0x all mark hex, after any sign; 2147483648 and $80000000 are one past
    // INT32_MAX, so they fail rather than wrap.
    const Case cases[] = {
        {"128", 128},
        {"  -1", -1},
        {"+7", 7},
        {"$1F", 31},
        {"x10", 16},
        {"X10", 16},
        {"0x10", 16},
        {"0XfF", 255},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$80000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"12 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
        {"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(parseInt32(c.text), c.value) << '"' << c.text << '"';

    EXPECT_EQ(parseInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInt64("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseInt64("$7FFFFFFFFFFFFFFF"), INT64_MAX);
    EXPECT_EQ(parseInt64("3000000000"), 3000000000LL);
}

TEST(NumberText, RoundIsHalfEvenAndTruncDropsTheFraction) {
    // Ties go to the even neighbour (2.5 gives 2, 3517.5 gives 3518), and values beyond int64
    // clamp to its limits.
    const std::pair<long double, int64_t> rounds[] = {
        {0.5L, 0},    {1.5L, 2},       {2.5L, 2},          {-0.5L, 0},         {-1.5L, -2},
        {2.4999L, 2}, {3517.5L, 3518}, {1e30L, INT64_MAX}, {-1e30L, INT64_MIN}};
    for (const auto& [value, expected] : rounds)
        EXPECT_EQ(roundHalfEven(value), expected) << (double)value;
    EXPECT_EQ(truncToInt(2.9L), 2);
    EXPECT_EQ(truncToInt(-2.9L), -2);
}

TEST(NumberText, GeneralFormat) {
    EXPECT_EQ(formatGeneral(25), "25");
    EXPECT_EQ(formatGeneral(23.976), "23.976");
    EXPECT_EQ(formatGeneral(29.97), "29.97");
    EXPECT_EQ(formatGeneral(24.975, ','), "24,975");
}

TEST(NumberText, TimeText) {
    EXPECT_EQ(timeText(135000, 25), "1:30:00");
    EXPECT_EQ(timeText(134999, 25), "1:29:59");  // 5,399.96 s: milliseconds are dropped
    EXPECT_EQ(timeText(0, 25), "0:00:00");
    EXPECT_EQ(timeText(67492, 25), "0:44:59");
    EXPECT_EQ(timeText(25 * 86400 + 25 * 61, 25), "0:01:01");  // modulo 24 hours
    // One frame at 1/3723 frames a second lasts 3723 s, which is 1 h 2 min 3 s.
    EXPECT_EQ(timeText(1, 1.0 / 3723), "1:02:03");
    EXPECT_EQ(timeText(1, 2000), "0:00:00");  // 0.5 ms rounds to 0
    EXPECT_EQ(timeText(100, 25, '.'), "0.00.04");
    EXPECT_EQ(timeText(25, -25), "23:59:59");  // a negative rate from a settings file wraps
}

TEST(NumberText, BytesToMB) {
    // Bytes are counted in MiB and rounded half to even: 1572864 is 1.5 and gives 2, 2621440 is
    // 2.5 and gives 2, and 3670016 is 3.5 and gives 4.
    EXPECT_EQ(bytesToMB(1572864), 2);
    EXPECT_EQ(bytesToMB(2621440), 2);
    EXPECT_EQ(bytesToMB(3670016), 4);
    EXPECT_EQ(bytesToMB(0), 0);
}

// Found by fuzz/fuzz_number_text.
TEST(NumberText, RealNumbersBeyondTheRangeOfADouble) {
    // Out of range is too large or too small by the first significant digit and the
    // exponent together, not by the exponent's sign alone.
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // The digits and the exponent combine: a 1 followed by 400 zeros with e-395 is 1e5, while "0."
    // with 400 zeros, then 1e5, is about 1e-396 and underflows to 0.
    const Case cases[] = {
        {"1" + std::string(400, '0') + "e-1", std::nullopt},
        {"-1" + std::string(400, '0') + "e-80", std::nullopt},
        {"0." + std::string(400, '0') + "1e5", 0.0},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"1" + std::string(400, '0'), std::nullopt},
        {"1e-400", 0.0},
        {"1" + std::string(400, '0') + "e-395", 1e5},
    };
    for (const auto& c : cases) EXPECT_EQ(parseReal(c.text), c.value) << c.text.substr(0, 12);
}

}  // namespace
}  // namespace splicor
