#include <gtest/gtest.h>

#include "planning/PartSize.h"

namespace splicor {
namespace {

TEST(PartSize, ReadsBytesUnitsAndNames) {
    struct Case {
        const char* text;
        int64_t bytes;
    };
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
    };
    for (const auto& c : cases) {
        const ParsedNumber parsed = parsePartSize(c.text);
        EXPECT_EQ(parsed.value, c.bytes) << c.text << ": " << parsed.error;
        EXPECT_TRUE(parsed.error.empty()) << c.text;
    }
}

TEST(PartSize, RefusesWhatIsNoSizeWithAMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const char* usage =
        "--part-size must be a whole number of bytes, optionally with K, M or G (1024-based)";
    const Case cases[] = {
        {"", usage},
        {"M", usage},
        {"-1", usage},
        {"+5", usage},
        {"1.5G", usage},
        {"700 M", usage},
        {"700MB", usage},
        {"700T", usage},
        {"cd", usage},
        {"cd740", usage},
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
