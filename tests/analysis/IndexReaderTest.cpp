// Tests of ReadIndexChunk: where it searches, which "idx1" it takes and what the records give.
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/IndexReader.h"
#include "support/AviWriter.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::aviHeaderBytes;
using testing::indexRecordBytes;
using testing::le32;

// Counts the entries of /proc/self/fd, the descriptors the process has open; the value only serves
// to compare before and after a read, and ties the tests to Linux.
size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// An index chunk is "idx1", its size of 16 bytes per record and the records, so one record gives
// 24 bytes.
std::string indexBytes(const std::vector<std::pair<std::string, uint32_t>>& records) {
    std::string bytes = "idx1" + le32(static_cast<uint32_t>(records.size() * 16));
    for (const auto& [id, offset] : records) bytes += indexRecordBytes(id, offset);
    return bytes;
}

// The read method clears the previous result and progress first, so after a throw the result stays
// empty and progress holds what was reported before it.
class IndexReaderTest : public ::testing::Test {
protected:
    std::string file(int64_t size, uint32_t headerFrameCount,
                     std::vector<std::pair<int64_t, std::string>> pieces) {
        const std::string path = dir.path("movie.avi");
        testing::writeSparseAvi(path, size, headerFrameCount, std::move(pieces));
        return path;
    }

    void read(const std::string& path) {
        progress.clear();
        result.reset();
        result = testing::readFile(ReadIndexChunk, path, progress);
    }
    // The positions taken, none when the reader leaves the file to the chunk scan.
    std::vector<int64_t> positions() const {
        return result ? result->FramePositions : std::vector<int64_t>{};
    }

    testing::TempDir dir;
    std::optional<Analysis> result;
    std::vector<int> progress;
};

// At exactly 20,000,010 bytes the reader does not search and reports no progress; one byte more
// and the index ending at the file's end is found.
TEST_F(IndexReaderTest, SearchesOnlyFilesAbove20000010Bytes) {
    for (const int64_t size : {20'000'010LL, 20'000'011LL}) {
        SCOPED_TRACE(size);
        // An index that ends exactly at the end of the file, with a chunk offset of 4.
        read(file(size, 1, {{size - 24, indexBytes({{"00dc", 4}})}}));
        if (size == 20'000'010) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(progress.empty());
        } else {
            ASSERT_TRUE(result);
            // Chunk offset 4 in bytes is 32 in bits.
            EXPECT_EQ(result->FramePositions, std::vector<int64_t>{32});
            EXPECT_EQ(progress, (std::vector<int>{0, 0}));  // one window, one record
            EXPECT_EQ(result->mode, InputMode::aviIndex);
            EXPECT_EQ(result->FrameCount, 1u);
            // MovieBytes here is the file size, not the last position in bytes as in the chunk
            // scan.
            EXPECT_EQ(result->MovieBytes, size);
        }
    }
}

// The index 500 bytes before the end wins over those 900,000 and 3,000,000 bytes before it; its
// offset 200 gives 1,600 bits.
TEST_F(IndexReaderTest, TakesTheIndexNearestToTheEnd) {
    const int64_t size = 30'000'000;
    read(file(size, 1,
              {{size - 900'000, indexBytes({{"00dc", 100}})},
               {size - 500, indexBytes({{"00dc", 200}})},
               {size - 3'000'000, indexBytes({{"00dc", 300}})}}));
    EXPECT_EQ(positions(), std::vector<int64_t>{1600});
}

TEST_F(IndexReaderTest, FindsAnIdentifierOnAWindowBorderInTheUpperWindowOnly) {
    // The first window starts 1,000,000 bytes before the end, the second 999,997 lower; an
    // identifier that starts below the first window is examined only by the second.
    const int64_t size = 100'000'000;
    struct Case {
        int64_t fromEnd;
        size_t windows;
    };
    // Starts up to 1,000,000 bytes before the end are found in the first window, and from
    // 1,000,001 on a second window is needed; each window adds one progress value besides the
    // record's.
    for (const Case c : {Case{999'998, 1}, Case{999'999, 1}, Case{1'000'000, 1}, Case{1'000'001, 2},
                         Case{1'000'002, 2}, Case{1'000'003, 2}}) {
        SCOPED_TRACE(c.fromEnd);
        progress.clear();
        read(file(size, 1, {{size - c.fromEnd, indexBytes({{"00dc", 64}})}}));
        EXPECT_EQ(positions(), std::vector<int64_t>{512});
        EXPECT_EQ(progress.size(), c.windows + 1);
    }
}

TEST_F(IndexReaderTest, RecordKindsDecideWhatIsTakenAndWhereTheIndexEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        uint32_t headerFrameCount;
        std::vector<int64_t> entries;  // record i has chunk offset 10 × (i + 1)
    };
    // Video records beyond the count are still taken, audio passes only below the count, and any
    // other record such as 00db, 01dc or 10wb ends the index; too few video records, or JUNK
    // first, leave nothing taken.
    const std::vector<Case> cases = {
        {"audio passed until the count is reached",
         {"00dc", "01wb", "00dc", "01wb", "00dc", "01wb", "00dc"},
         3,
         {80, 240, 400}},
        {"too few video records", {"00dc", "01wb", "00dc", "01wb", "00dc", "01wb"}, 4, {}},
        {"video beyond the count",
         {"00dc", "00dc", "00dc", "00dc", "00dc"},
         3,
         {80, 160, 240, 320, 400}},
        {"00db ends", {"00dc", "00db", "00dc"}, 1, {80}},
        {"01dc ends", {"00dc", "01dc", "00dc"}, 1, {80}},
        {"10wb ends", {"00dc", "10wb", "00dc"}, 2, {}},
        {"02wb is audio", {"00dc", "02wb", "00dc"}, 2, {80, 240}},
        {"not an index", {"JUNK", "00dc"}, 1, {}},
        {"audio first", {"01wb", "00dc"}, 1, {160}},
    };
    const int64_t size = 21'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, uint32_t>> records;
        for (size_t i = 0; i < c.ids.size(); ++i) records.emplace_back(c.ids[i], 10 * (i + 1));
        // The index sits 5,000 bytes before the end of a file large enough to be searched, and all
        // its offsets lie below it, so none is reduced.
        read(file(size, c.headerFrameCount, {{size - 5000, indexBytes(records)}}));
        EXPECT_EQ(positions(), c.entries);
        EXPECT_EQ(result.has_value(), !c.entries.empty());
        if (result) {
            // FrameCount stays the header's count even when more video records were taken.
            EXPECT_EQ(result->FrameCount, c.headerFrameCount);
            EXPECT_EQ(result->MovieBytes, size);
        }
    }
}

TEST_F(IndexReaderTest, EndsAtTheEndOfTheFileAndBeforeACutRecord) {
    const int64_t size = 21'000'000;
    const std::string index = indexBytes({{"00dc", 16}, {"00dc", 32}, {"00dc", 48}});
    // The index head starts 48 bytes before the end, leaving room for two whole records and half
    // of the third, which is not read.
    read(file(size, 2, {{size - static_cast<int64_t>(index.size()) + 8, index}}));
    EXPECT_EQ(positions(), (std::vector<int64_t>{128, 256}));
}

// The index at 1,050,000,000 lies below 1 GiB; the offset 1,000,000 lies below it and stays
// 8,000,000 bits, while (1,200,000,000 − 48) × 8 = 9,599,999,616.
TEST_F(IndexReaderTest, SearchesBelowOneGiBInLargeFiles) {
    // Chunks behind the index lose the index's size: (2 + 1) × 16 bytes.
    read(file(1'500'000'000, 2,
              {{1'050'000'000, indexBytes({{"00dc", 1'000'000}, {"00dc", 1'200'000'000}})}}));
    EXPECT_EQ(positions(), (std::vector<int64_t>{8'000'000, 9'599'999'616}));
    EXPECT_EQ(result->MovieBytes, 1'500'000'000);
    // The progress starts again at 2 for the first window below 1 GiB.
    const auto restart = std::is_sorted_until(progress.begin(), progress.end());
    ASSERT_NE(restart, progress.end());
    EXPECT_EQ(*restart, 2);
    EXPECT_EQ(progress.front(), 0);
}

// A file of exactly 1 GiB is not searched below 1 GiB; one byte more makes the progress restart,
// which shows as a drop in the sequence.
TEST_F(IndexReaderTest, SearchesBelowOneGiBOnlyAboveOneGiB) {
    for (const int64_t size : {1'073'741'824LL, 1'073'741'825LL}) {
        SCOPED_TRACE(size);
        progress.clear();
        read(file(size, 1, {}));
        EXPECT_TRUE(positions().empty());
        const bool restarted = !std::is_sorted(progress.begin(), progress.end());
        EXPECT_EQ(restarted, size > 1'073'741'824);
        // Even with the restart, progress must stay within 100.
        EXPECT_LE(progress.back(), 100);
    }
}

TEST_F(IndexReaderTest, ShowsProgressEveryHundredVideoRecords) {
    std::vector<std::pair<std::string, uint32_t>> records;
    for (uint32_t i = 0; i < 1000; ++i) {
        records.emplace_back("00dc", 1000 + i);
        records.emplace_back("01wb", 0);
    }
    read(file(21'000'000, 1000, {{20'900'000, indexBytes(records)}}));
    EXPECT_EQ(positions().size(), 1000u);
    // The window gives the first 0, then one value for each hundred of the 1,000 video records,
    // running 0 to 90; the audio records between them do not count.
    EXPECT_EQ(progress, (std::vector<int>{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

TEST_F(IndexReaderTest, KeyFramesAreTheVideoRecordsFlaggedAsSuch) {
    // Frame numbers count video records only; audio records and their flags do not count.
    std::string records;
    const std::pair<const char*, uint32_t> kinds[] = {
        {"00dc", 0x10}, {"01wb", 0x10}, {"00dc", 0},   {"00dc", 0x12},
        {"01wb", 0},    {"00dc", 0x01}, {"00dc", 0x10}};
    // Offsets start at 16 and rise by 8, all below the index at 20,900,000.
    uint32_t offset = 8;
    for (const auto& [id, flags] : kinds) records += indexRecordBytes(id, offset += 8, flags);
    const std::string index = "idx1" + le32(static_cast<uint32_t>(records.size())) + records;
    read(file(21'000'000, 5, {{20'900'000, index}}));
    ASSERT_TRUE(result);
    // Video frames 0, 2 and 4 carry the 0x10 bit, 0x12 included; frame 3's 0x01 does not, and the
    // audio record's 0x10 is ignored.
    EXPECT_EQ(result->keyFrames, (std::vector<uint32_t>{0, 2, 4}));
}

TEST_F(IndexReaderTest, AHeaderThatAnnouncesNoFramesFails) {
    // An index found here would leave a frame count of 0 and nothing to plan; the chunk scan
    // fails on such a header too, so both readers say so.
    std::vector<std::pair<std::string, uint32_t>> records(150, {"00dc", 8});
    try {
        read(file(21'000'000, 0, {{20'900'000, indexBytes(records)}}));
        FAIL() << "no error for a frame count of 0";
    } catch (const AnalysisError& error) {
        EXPECT_STREQ(error.what(), "the AVI header announces no frames: frame count 0 at byte 140");
    }
}

TEST_F(IndexReaderTest, ClosesItsFileAndFailsOnAShortHeader) {
    // Descriptors are compared around a successful read and around a read that throws on a header
    // one byte short of 144.
    const size_t before = openDescriptors();
    read(file(21'000'000, 1, {{20'999'000, indexBytes({{"00dc", 8}})}}));
    EXPECT_EQ(openDescriptors(), before);

    const std::string shortFile = dir.write("short.avi", aviHeaderBytes(1).substr(0, 143));
    try {
        read(shortFile);
        FAIL() << "no error for a 143-byte file";
    } catch (const AnalysisError& error) {
        EXPECT_STREQ(error.what(), "AVI header: 144 bytes expected at byte 0, 143 found");
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace splicor
