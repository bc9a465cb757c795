// The report's and the progress line's small formats: wrapping, digit groups, clock times.
#include <gtest/gtest.h>

#include "app/ConsoleProgress.h"
#include "app/TextColumns.h"

namespace splicor::cli {
namespace {

// A double space inside a line is kept as given. A word longer than the width stays whole, and
// continuation lines start with four spaces. An empty text stays empty, even with the width
// argument left out.
TEST(TextColumns, WrapsBelowTheIndentAndKeepsLongWords) {
    EXPECT_EQ(wrapped("aa  bb  cc", 4, 4, 12), "aa  bb\n    cc");
    EXPECT_EQ(wrapped("short", 0, 0, 80), "short");
    EXPECT_EQ(wrapped("averyveryverylongword next", 4, 4, 10), "averyveryverylongword\n    next");
    EXPECT_EQ(wrapped("", 0, 0), "");
}

// A comma separates each group of three digits, with the sign in front. Clock times round to the
// millisecond (5400.0005 becomes .001), and the hours are not zero-padded.
TEST(TextColumns, GroupsAndClockTimes) {
    const struct {
        int64_t number;
        const char* text;
    } numbers[] = {{0, "0"},
                   {999, "999"},
                   {1000, "1,000"},
                   {-1234567, "-1,234,567"},
                   {734003200, "734,003,200"}};
    for (const auto& n : numbers) EXPECT_EQ(grouped(n.number), n.text);
    EXPECT_EQ(clockTime(0), "0:00:00.000");
    EXPECT_EQ(clockTime(4.04), "0:00:04.040");
    EXPECT_EQ(clockTime(5400.0005), "1:30:00.001");
    EXPECT_EQ(clockTime(36000), "10:00:00.000");
}

// A part boundary belongs to the following part: 50% of 1+1+2 MiB lands exactly on part 3's start.
// 2 MiB in 1 s is 2.0 MiB/s, leaving 2 MiB, i.e. 1 s. With 0 seconds, neither speed nor time left
// is shown.
TEST(WriteProgress, NamesThePartTheBytesAndWhatIsLeft) {
    const std::vector<int64_t> parts{1048576, 1048576, 2097152};
    EXPECT_EQ(writeProgressText(50, {3200000000, 3200000000}, 0),
              "writing part 2/2, 2.98/5.96 GiB,");
    EXPECT_EQ(writeProgressText(0, parts, 0), "writing part 1/3, 0.0/4.0 MiB,");
    EXPECT_EQ(writeProgressText(50, parts, 1),
              "writing part 3/3, 2.0/4.0 MiB, 2.0 MiB/s, 0:00:01 left,");
    EXPECT_EQ(writeProgressText(30, parts, 2).substr(0, 17), "writing part 2/3,");
    EXPECT_EQ(writeProgressText(100, parts, 4).substr(0, 17), "writing part 3/3,");
    // The longest lines fit 80 columns with "splicor-cli: " and the percent: 99 parts of
    // 4 GiB written at 2 GiB/s, or at 0.1 MiB/s with over 10 hours left.
    const std::vector<int64_t> large(99, 4294967295);
    // 99 × 4294967295 bytes is 396.0 GiB, and 99% of it is 392.0 GiB. That gives 2 GiB/s over 196
    // s, or about 0.1 MiB/s over 4,000,000 s.
    for (const double seconds : {196.0, 4000000.0}) {
        const std::string line = "splicor-cli: " + writeProgressText(99, large, seconds) + " 99%";
        EXPECT_EQ(line.substr(0, 49), "splicor-cli: writing part 99/99, 392.0/396.0 GiB,");
        EXPECT_LE(line.size(), 80u) << line;
    }
}

}  // namespace
}  // namespace splicor::cli
