// The log's frame fields found in one look at a short line against the line read first and
// split after, on logs that put every line end, TAB and Ctrl-Z near the reader's limits.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/LogLines.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

// The field of every line up to the end: nullopt where a line has fewer than four TABs.
std::vector<std::optional<std::string>> fields(const std::string& path,
                                               LogLineReader::Search search) {
    InputFile file(path);
    LogLineReader reader(
        file, [] {}, search);
    std::vector<std::optional<std::string>> out;
    while (!reader.atEnd()) {
        std::string_view field;
        if (reader.readFourthField(field))
            out.emplace_back(std::string(field));
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

TEST(LogLines, TheFieldIsTheSameFoundEitherWay) {
    testing::TempDir dir;
    // Short lines of few TABs, lines of exactly 62 and 63 bytes (the CR or the LF on the edge
    // of what is looked at in one go), long lines, bare LFs and CR without LF.
    std::mt19937 random(11);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::string log;
        while (log.size() < 300'000) {
            const size_t kind = random() % 10;
            size_t length = kind < 6   ? 10 + random() % 40
                            : kind < 8 ? 60 + random() % 5
                                       : random() % 200;
            std::string line;
            for (size_t i = 0; i < length; ++i) {
                const unsigned r = random() % 16;
                line += r < 4 ? '\t' : r == 4 ? '\n' : static_cast<char>('0' + r % 10);
            }
            log += line + (random() % 8 ? "\r\n" : "\r");
        }
        if (round % 2) log.replace(250'000 + random() % 40'000, 1, "\x1a");  // the data ends there
        const std::string path = dir.write("fields.log", log);
        const auto plain = fields(path, LogLineReader::Search::Plain);
        EXPECT_EQ(fields(path, LogLineReader::Search::Fastest), plain);
        EXPECT_GT(plain.size(), 3000u);
    }
}

TEST(LogLines, WhatWasLookedAtInOneBlockIsNotTakenForTheNext) {
    // With 128 KiB blocks: a short line looked at in one go 100 bytes before the first block's
    // end, a line from 60 bytes before it that ends 92 bytes before the second block's end,
    // and a short line behind it, which begins where the first block's look began in its block.
    constexpr size_t kBlock = 128 << 10;
    std::string log = std::string(kBlock - 100 - 2, '0') + "\r\n";
    log += "1\t2\t3\t4\t5" + std::string(38 - 9, 'x') + "\r\n";
    log += std::string(2 * kBlock - 92 - log.size(), '7') + "\r\n";
    log += "9\t8\t77\t123\t6" + std::string(40, 'y') + "\r\n";
    for (int i = 0; i < 8; ++i) log += "9\t8\t77\t" + std::to_string(i) + "\t6\r\n";
    testing::TempDir dir;
    const std::string path = dir.write("blocks.log", log);
    const auto plain = fields(path, LogLineReader::Search::Plain);
    EXPECT_EQ(fields(path, LogLineReader::Search::Fastest), plain);
    ASSERT_EQ(plain.size(), 12u);
    EXPECT_EQ(plain[3], "123");
}

TEST(LogLines, FieldsOfHandWrittenLines) {
    testing::TempDir dir;
    const std::string window(64, 'w');
    const std::vector<std::pair<std::string, std::vector<std::optional<std::string>>>> cases{
        {"a\tb\tc\t12\te\r\n1\t2\t3\t\t\r\n", {"12", ""}},
        {"a\tb\tc\t12\r\n\t\t\t7\t\r", {std::nullopt, "7"}},
        {"\n\t\t\t5\t6\r\n\n\t\t\t5\t6\r", {"5", "5"}},  // a bare LF opens the second line
        {"\t\t\t9\t" + window + "\r\n\t\t\t8\t\r\n", {"9", "8"}},
        {window + "\t\t\t9\t\r\n", {"9"}},
        {"\t\t\t1\t\r\n\t\t\t2\t\x1a\t\t\t3\t\r\n", {"1", "2"}},  // Ctrl-Z ends the last line
    };
    // Lines behind, so that the ones above are looked at in one go where they can be.
    std::string behind;
    for (int i = 0; i < 10; ++i) behind += "x\ty\tz\t0\t\r\n";
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        if (text.find('\x1a') == std::string::npos) {
            text += behind;
            expected.insert(expected.end(), 10, "0");
        }
        const std::string path = dir.write("case.log", text);
        EXPECT_EQ(fields(path, LogLineReader::Search::Fastest), expected);
        EXPECT_EQ(fields(path, LogLineReader::Search::Plain), expected);
    }
}

}  // namespace
}  // namespace splicor
