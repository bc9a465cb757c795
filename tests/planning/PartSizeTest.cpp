/*
 * Checks the command-line readers for part sizes, part times, cut points and part counts, and how
 * a plan's CD count and layout turn into per-part byte capacities. Each test runs a table of
 * inputs through one parser. An accepted input must give the expected value with an empty error. A
 * refused one must leave the value false, and its error must begin with the expected message. The
 * size tables fix the unit rules: single letters and the i-forms count in 1024s, the two-letter B
 * forms count in 1000s, case does not matter, and a fraction of a byte is cut off rather than
 * rounded.
 */
#include <gtest/gtest.h>

#include "planning/PartSize.h"

namespace splicor {
namespace {

// Each expected byte count is the number times its unit: 700M is 700 × 1048576 = 734003200, while
// 20KB is 20 × 1000. The G row sits at the int64 edge: 8589934591 × 1073741824 = 2^63 − 2^30 =
// 9223372035781033984, and one more G is refused further down.
TEST(PartSize, ReadsBytesUnitsAndNames) {
    struct Case {
        const char* text;
        int64_t bytes;
    };
    // Truncation shows in 1.9999999K: 1.9999999 × 1024 = 2047.9999, which becomes 2047. Likewise
    // 8589934591.999999999G lands on 9223372036854775806, just under INT64_MAX, rather than
    // rounding up past it.
    const Case cases[] = {
        {"1", 1},
        {"734003200", 734003200},
        {"700K", 716800},
        {"700k", 716800},
        {"700M", 734003200},  // the same bytes as cd700
        {"4G", 4294967296},
        {"cd650", 681574400},
        {"cd700", 734003200},
        {"CD800", 838860800},
        {"cd900", 943718400},
        {"dvd", 4700000000},
        {"fat32", 4294967295},
        {"8589934591G", 9223372035781033984},  // the largest whole number of G
        {"9223372036854775807", INT64_MAX},
        // The binary names are the letters' values; the decimal ones count in thousands.
        {"700KiB", 716800},
        {"700MiB", 734003200},
        {"4GiB", 4294967296},
        {"20KB", 20000},
        {"20MB", 20000000},
        {"2GB", 2000000000},
        {"25mb", 25000000},
        {"2gb", 2000000000},
        {"2Gb", 2000000000},
        {"700mib", 734003200},
        {"700B", 700},
        // Decimals and spaces; a fraction of a byte is dropped, so the limit holds.
        {"1.5 GB", 1500000000},
        {"1.5G", 1610612736},
        {"19.5M", 20447232},
        {"20 MB", 20000000},
        {" 700M ", 734003200},
        {"0.5k", 512},
        {".5k", 512},
        {"1.0000001K", 1024},
        {"1.9999999K", 2047},
        {"2.", 2},  // a point with nothing behind it is a whole number
        {"8589934591.999999999G", 9223372036854775806},
        // Discs by name.
        {"dvd-dl", 8543666176},
        {"DVD-DL", 8543666176},
        {"bd25", 25025314816},
        {"BD50", 50050629632},
        {" fat32", 4294967295},
    };
    // A row passes only if both checks hold, so the right number returned together with an error
    // text still fails.
    for (const auto& c : cases) {
        const ParsedNumber parsed = parsePartSize(c.text);
        EXPECT_EQ(parsed.value, c.bytes) << c.text << ": " << parsed.error;
        EXPECT_TRUE(parsed.error.empty()) << c.text;
    }
}

// Only the start of the error is compared, via rfind at 0, so the usage text may go on after the
// listed units. Signs, exponents, commas, doubled points, inner spaces, unknown units and unknown
// disc names all get the same usage message. A bare decimal, a size under one byte and an overflow
// each get their own.
TEST(PartSize, RefusesWhatIsNoSizeWithAMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const char* usage =
        "--part-size must be a number of bytes, optionally with a unit: K, M, G or KiB, MiB, GiB "
        "(1024-based), KB, MB, GB (1000-based)";
    // 0.0001K is 0.1024 bytes, which truncates to 0, so it hits the at-least-one-byte rule and not
    // the whole-number rule. 9223372036854775.808KB is exactly 2^63 bytes, one past INT64_MAX.
    const Case cases[] = {
        {"", usage},
        {"M", usage},
        {"-1", usage},
        {"+5", usage},
        {"1..5G", usage},
        {"1.5.0G", usage},
        {"7 00M", usage},
        {"700T", usage},
        {"700MM", usage},
        {"700 M B", usage},
        {"700Mi", usage},
        {"1e9", usage},
        {"1,5G", usage},
        {".", usage},
        {"cd", usage},
        {"cd740", usage},
        {"dvd dl", usage},
        {"bd", usage},
        {"1.5", "--part-size in bytes must be a whole number (or give a unit: 1.5M), not \"1.5\""},
        {"0.0001K", "--part-size must be at least 1 byte, not \"0.0001K\""},
        {"8589934592GiB", "--part-size \"8589934592GiB\" is too large"},
        {"9223372036854775.808KB", "--part-size \"9223372036854775.808KB\" is too large"},
        {"1234567890123456789012345678901234567890G",
         "--part-size \"1234567890123456789012345678901234567890G\" is too large"},
        {"0", "--part-size must be at least 1 byte, not \"0\""},
        {"0G", "--part-size must be at least 1 byte, not \"0G\""},
        {"9223372036854775808", "--part-size \"9223372036854775808\" is too large"},
        {"8589934592G", "--part-size \"8589934592G\" is too large"},
        {"99999999999999999999K", "--part-size \"99999999999999999999K\" is too large"},
    };
    for (const auto& c : cases) {
        const ParsedNumber parsed = parsePartSize(c.text);
        EXPECT_FALSE(parsed.value) << c.text;
        EXPECT_EQ(parsed.error.rfind(c.message, 0), 0u) << c.text << ": " << parsed.error;
    }
}

// The optional second argument replaces "--part-size" at the start of the message, both for the
// range error and for the usage error.
TEST(PartSize, NamesTheFieldItIsGivenFor) {
    EXPECT_EQ(parsePartSize("0", "The part size").error,
              "The part size must be at least 1 byte, not \"0\"");
    EXPECT_EQ(parsePartSize("x", "The part size").error.rfind("The part size must be a number", 0),
              0u);
}

// Units h, m and s may follow one another with or without spaces and in either case. Colon forms
// read as m:s or h:m:s, so 1:02:03 is 3600 + 120 + 3 = 3723 seconds. The 1e-9 tolerance absorbs
// the binary rounding of decimals such as 0.04.
TEST(PartTime, ReadsSecondsUnitsAndClockTimes) {
    struct Case {
        const char* text;
        double seconds;
    };
    const Case cases[] = {
        {"140", 140},      {"140s", 140},      {"140 S", 140},  {"2:20", 140},
        {"10m", 600},      {"1h", 3600},       {"1H30M", 5400}, {"1h 30m 15s", 5415},
        {"1m30.5s", 90.5}, {"2.5m", 150},      {"0.5h", 1800},  {"1:02:03", 3723},
        {"0:59.5", 59.5},  {"01:00:00", 3600}, {"90:00", 5400}, {" 2:20 ", 140},
        {"0.04", 0.04},    {"140.", 140},
    };
    for (const auto& c : cases) {
        const ParsedSeconds parsed = parsePartTime(c.text);
        ASSERT_TRUE(parsed.seconds) << c.text << ": " << parsed.error;
        EXPECT_NEAR(*parsed.seconds, c.seconds, 1e-9) << c.text;
    }
}

// Units must come in falling order and each at most once. A colon field after the first must stay
// under 60, there may be at most three fields, and every colon needs digits on both sides. A zero
// time and an overlong one each have their own message.
TEST(PartTime, RefusesWhatIsNoTimeWithAMessage) {
    const char* usage = "--part-time must be a time: seconds (140, 140s, 2.5), with units";
    struct Case {
        const char* text;
        std::string message;
    };
    const Case cases[] = {
        {"", usage},
        {"s", usage},
        {"-5", usage},
        {"2:60", usage},
        {"1:2:3:4", usage},
        {"1.5:20", usage},
        {"2::20", usage},
        {":20", usage},
        {"20:", usage},
        {"10m5h", usage},
        {"10m10m", usage},
        {"10 minutes", usage},
        {"1d", usage},
        {"1e3", usage},
        {"2: 20", usage},
        {"0", "--part-time must be a time above 0, not \"0\""},
        {"0:00", "--part-time must be a time above 0, not \"0:00\""},
        {"2000000h", "--part-time \"2000000h\" is too long"},
    };
    for (const auto& c : cases) {
        const ParsedSeconds parsed = parsePartTime(c.text);
        EXPECT_FALSE(parsed.seconds) << c.text;
        EXPECT_EQ(parsed.error.rfind(c.message, 0), 0u) << c.text << ": " << parsed.error;
    }
    // With true as its third argument, parseDuration accepts a zero time that parsePartTime
    // refuses.
    EXPECT_EQ(parseDuration("0:00", "--cut-at", true).seconds, 0.0);
}

// Items are split on commas, and spaces around them are ignored. An f or F prefix makes an item a
// frame number; anything else is read as a time. One bad item refuses the whole list with a single
// message that quotes the full input. Both f0 and a plain 0 are refused.
TEST(CutPoints, ReadTimesAndFrames) {
    const ParsedCutPoints parsed = parseCutPoints("10:00, 20m,f1500 ,F3000,1:02:03.5");
    ASSERT_EQ(parsed.points.size(), 5u) << parsed.error;
    EXPECT_EQ(parsed.points[0].seconds, 600.0);
    EXPECT_EQ(parsed.points[1].seconds, 1200.0);
    EXPECT_EQ(parsed.points[2].frame, 1500u);
    EXPECT_EQ(parsed.points[3].frame, 3000u);
    EXPECT_EQ(parsed.points[4].seconds, 3723.5);
    for (const char* bad : {"", ",", "10:00,", "f", "f0", "f-1", "f1.5", "f99999999999", "0",
                            "chapter", "10:00;20:00"}) {
        const ParsedCutPoints refused = parseCutPoints(bad);
        EXPECT_TRUE(refused.points.empty()) << bad;
        EXPECT_EQ(refused.error, std::string("--cut-at must be a comma list of times (10:00, 600s, "
                                             "1:02:03.5) or frame numbers (f1500), not \"") +
                                     bad + "\"");
    }
}

// kMaxPartCount equals 1000000 here. Only plain digits are accepted, so a sign, a point, a
// trailing space or an overflow is refused, each with the same message.
TEST(PartCount, FromOneToTheLimit) {
    EXPECT_EQ(parsePartCount("1").value, 1);
    EXPECT_EQ(parsePartCount("7").value, 7);
    EXPECT_EQ(parsePartCount("1000000").value, kMaxPartCount);
    for (const char* bad : {"", "0", "-2", "1000001", "2.0", "two", "3 ", "99999999999999999999"}) {
        const ParsedNumber parsed = parsePartCount(bad);
        EXPECT_FALSE(parsed.value) << bad;
        EXPECT_EQ(
            parsed.error,
            std::string("--parts must be a whole number from 1 to 1000000, not \"") + bad + "\"");
    }
}

// Capacities are bytes from a CD size in MB: 700 × 1048576 = 734003200, and half of that per half
// CD. With the half-first layout a half CD leads; with a whole count another half closes the list,
// so 2 CDs give half, cd, half. At 0.5 and at 4 CDs the layout changes nothing, and 0 CDs give an
// empty list.
TEST(CdPartCapacities, FollowTheLayoutOfThePlan) {
    constexpr int64_t cd = 734003200;
    constexpr int64_t half = cd / 2;
    struct Row {
        double cdCount;
        bool halfFirst;
        std::vector<int64_t> capacities;
    };
    const Row rows[] = {
        {0.5, false, {half}},
        {0.5, true, {half}},
        {1, false, {cd}},
        {1, true, {half, half}},
        {1.5, false, {cd, half}},
        {1.5, true, {half, cd}},
        {2, false, {cd, cd}},
        {2, true, {half, cd, half}},
        {2.5, false, {cd, cd, half}},
        {2.5, true, {half, cd, cd}},
        {3, false, {cd, cd, cd}},
        {3, true, {half, cd, cd, half}},
        {3.5, false, {cd, cd, cd, half}},
        {3.5, true, {half, cd, cd, cd}},
        {4, false, {cd, cd, cd, cd}},
        {4, true, {cd, cd, cd, cd}},
        {0, false, {}},
    };
    for (const auto& row : rows) {
        Plan plan;
        plan.CdCount = row.cdCount;
        plan.HalfFirstLayout = row.halfFirst;
        EXPECT_EQ(cdPartCapacities(plan, 700), row.capacities)
            << row.cdCount << " " << row.halfFirst;
    }
}

}  // namespace
}  // namespace splicor
