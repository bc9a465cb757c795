// The report's and the progress line's small formats: wrapping, digit groups, clock times.
#include <gtest/gtest.h>

#include "app/ConsoleProgress.h"
#include "app/TextColumns.h"

namespace splicor::cli {
namespace {

TEST(TextColumns, WrapsBelowTheIndentAndKeepsLongWords) {
    EXPECT_EQ(wrapped("aa  bb  cc", 4, 4, 12), "aa  bb\n    cc");
    EXPECT_EQ(wrapped("short", 0, 0, 80), "short");
    EXPECT_EQ(wrapped("averyveryverylongword next", 4, 4, 10), "averyveryverylongword\n    next");
    EXPECT_EQ(wrapped("", 0, 0), "");
}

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

TEST(WriteProgress, NamesThePartTheBytesAndWhatIsLeft) {
    const std::vector<int64_t> parts{1048576, 1048576, 2097152};
    EXPECT_EQ(writeProgressText(0, parts, 0), "writing part 1 of 3, 0.0 of 4.0 MB,");
    EXPECT_EQ(writeProgressText(50, parts, 1),
              "writing part 3 of 3, 2.0 of 4.0 MB, 2.0 MB/s, "
              "0:00:01 left,");
    EXPECT_EQ(writeProgressText(30, parts, 2).substr(0, 20), "writing part 2 of 3,");
    EXPECT_EQ(writeProgressText(100, parts, 4).substr(0, 20), "writing part 3 of 3,");
}

}  // namespace
}  // namespace splicor::cli
