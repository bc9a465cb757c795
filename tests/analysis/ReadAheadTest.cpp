// Blocks read ahead on other threads: the same bytes and search marks as a plain read wherever
// the caller goes, read and search errors handed to the caller at their block, stops.
#include <gtest/gtest.h>

#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/ReadAhead.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

struct Visit {
    int64_t start;
    std::string bytes;
    std::vector<uint32_t> marks;
};

// Marks the bytes below 16, about one in sixteen of random bytes.
void markSmallBytes(const unsigned char* data, size_t size, std::vector<uint32_t>& marks) {
    for (size_t i = 0; i < size; ++i)
        if (data[i] < 16) marks.push_back(static_cast<uint32_t>(i));
}

// What the caller asks for: the guessed sequence, jumps forward and back, a block asked for
// twice, starts at and beyond the end.
std::vector<Visit> visit(const std::string& path, unsigned readers,
                         const std::vector<int64_t>& starts) {
    InputFile file(path);
    ReadAhead ahead(file, 1000, 3, {}, readers, markSmallBytes);
    std::vector<Visit> seen;
    for (int64_t start : starts) {
        const ReadAhead::Block block = ahead.blockAt(start);
        EXPECT_EQ(block.start, start);
        seen.push_back({start, std::string(reinterpret_cast<const char*>(block.data), block.size),
                        std::vector<uint32_t>(block.marks.begin(), block.marks.end())});
    }
    return seen;
}

TEST(ReadAhead, GivesWhatAPlainReadGivesWhereverTheCallerGoes) {
    testing::TempDir dir;
    std::mt19937 random(3);
    std::string bytes(10'007, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = dir.write("blocks.bin", bytes);

    std::vector<int64_t> guessed;
    for (int64_t start = 0; start < 10'007; start += 997) guessed.push_back(start);
    const std::vector<std::vector<int64_t>> walks{
        guessed,
        {0, 997, 5000, 5997, 6994, 100, 1097, 10'000, 10'007, 20'000, 0},
        {0, 0, 997, 997, 9'970, 9'007, 9'004},
    };
    for (unsigned readers : {1u, 2u, 3u}) {
        for (const auto& walk : walks) {
            const std::vector<Visit> seen = visit(path, readers, walk);
            ASSERT_EQ(seen.size(), walk.size());
            for (const Visit& v : seen) {
                const std::string expected =
                    v.start < 10'007 ? bytes.substr(static_cast<size_t>(v.start), 1000) : "";
                EXPECT_EQ(v.bytes, expected) << "readers " << readers << " start " << v.start;
                std::vector<uint32_t> marks;
                markSmallBytes(reinterpret_cast<const unsigned char*>(expected.data()),
                               expected.size(), marks);
                EXPECT_EQ(v.marks, marks) << "readers " << readers << " start " << v.start;
            }
        }
    }
}

TEST(ReadAhead, HandsAReadErrorToTheCaller) {
    testing::TempDir dir;
    InputFile folder(dir.path(""));  // opens, but every read fails
    ReadAhead ahead(folder, 1000, 3, {});
    try {
        ahead.blockAt(0);
        FAIL() << "a read of a folder succeeded";
    } catch (const AnalysisError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read at byte 0: Is a directory");
    }
}

TEST(ReadAhead, HandsASearchErrorToTheCallerAtItsBlock) {
    testing::TempDir dir;
    std::string bytes(10'000, 'x');
    bytes[3 * 997] = '!';  // the fourth block begins with it
    const std::string path = dir.write("blocks.bin", bytes);
    InputFile file(path);
    ReadAhead ahead(file, 1000, 3, {}, 2,
                    [](const unsigned char* data, size_t, std::vector<uint32_t>&) {
                        if (data[0] == '!') throw AnalysisError("a block begins with !");
                    });
    // The blocks before it come whole, although the fourth may be searched by then.
    for (int64_t start : {0, 997, 1994}) EXPECT_EQ(ahead.blockAt(start).size, 1000u);
    try {
        ahead.blockAt(2991);
        FAIL() << "the search error was lost";
    } catch (const AnalysisError& error) {
        EXPECT_EQ(std::string(error.what()), "a block begins with !");
    }
    // Asking again elsewhere starts over.
    EXPECT_EQ(ahead.blockAt(0).size, 1000u);
}

TEST(ReadAhead, StopsOnceAskedTo) {
    testing::TempDir dir;
    const std::string path = dir.write("blocks.bin", std::string(50'000, 'x'));
    InputFile file(path);
    std::stop_source stop;
    ReadAhead ahead(file, 1000, 3, stop.get_token(), 2);
    EXPECT_EQ(ahead.blockAt(0).size, 1000u);
    stop.request_stop();
    EXPECT_THROW(ahead.blockAt(997), JobStopped);
    // Leaving the scope joins the readers, which may be waiting for a free buffer.
}

}  // namespace
}  // namespace splicor
