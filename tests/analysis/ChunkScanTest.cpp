// Tests of ScanMovieChunks: blocks and their overlap, the "00dc" positions, the index probe,
// and a comparison with a plain byte-by-byte model on files full of near-identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "analysis/AviFormat.h"
#include "analysis/ChunkScan.h"
#include "analysis/NumberText.h"
#include "support/AviWriter.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::aviHeaderBytes;
using testing::AviWriter;
using testing::indexRecordBytes;
using testing::le32;

struct ScanOutcome {
    std::vector<int64_t> positions;
    uint32_t frameCount = 0;
    int64_t movieBytes = 0;
    std::string mode;
    std::vector<int> progress;
    bool failed = false;
};

// The scan as the rules read, one position after another, on the whole file in memory.
ScanOutcome modelScan(const std::string& file) {
    ScanOutcome out;
    // The mode stays "avi" unless an index holding exactly the header's frame count is taken.
    out.mode = "avi";
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const int64_t size = static_cast<int64_t>(file.size());
    // The header's frame count is the little-endian 32-bit word at byte 140; a count of 0 fails
    // before any block is read, so no progress is reported.
    const uint32_t count = avi::le32(bytes + 140);
    if (count == 0) {
        out.failed = true;
        return out;
    }
    auto is = [&](int64_t at, const char* id) { return std::memcmp(bytes + at, id, 4) == 0; };
    // Audio records match "0?wb" with any second byte, so "01wb" and "02wb" pass but "10wb" does
    // not.
    auto isAudio = [&](int64_t at) {
        return bytes[at] == '0' && bytes[at + 2] == 'w' && bytes[at + 3] == 'b';
    };
    bool taken = false;
    int64_t indexPosition = -1;
    int64_t indexCount = 0;
    int64_t readPosition = 0;
    // Blocks are read until the count is reached, an index is taken or the file ends; a count
    // reached mid-block still lets that block finish, but later identifiers in it are not added.
    while (out.positions.size() < count && !taken && readPosition < size) {
        const int64_t start = readPosition;
        // Blocks hold 1,000,003 bytes and each full one is followed by a 3-byte step back, so
        // blocks start 1,000,000 apart: in a 10,000,000-byte file ten blocks end at 1,000,003,
        // 2,000,003 … 9,000,003 and 10,000,000.
        const int64_t got = std::min<int64_t>(1'000'003, size - start);
        readPosition = start + got;
        // Progress is the end of the data read so far as a percentage of the file, rounded half to
        // even: 1,000,003 × 100 / 2,500,000 = 40.00012 gives 40.
        out.progress.push_back(
            static_cast<int>(roundHalfEven(static_cast<long double>(readPosition * 100) / size)));
        // Only identifiers whose four bytes lie wholly in the block are tested, so the last three
        // starting positions of a full block are left to the next block.
        for (int64_t j = 0; j + 4 <= got; ++j) {
            const int64_t at = start + j;
            if (is(at, "00dc")) {
                int64_t position = at;
                // Once an index has been seen, a chunk behind it is moved down by the index's
                // video records plus one, 16 bytes each: two video records subtract 48 bytes.
                if (indexPosition >= 0 && indexPosition < position)
                    position -= (indexCount + 1) * 16;
                if (out.positions.size() < count) out.positions.push_back(position * 8);
            }
            // Only the first "idx1" that passes the check below is probed; one followed by a
            // non-record, or by fewer than 16 bytes before the end, is skipped like any other
            // byte.
            if (indexPosition < 0 && is(at, "idx1")) {
                const int64_t first = at + 8;
                if (size - first < 16 || !(is(first, "00dc") || isAudio(first))) continue;
                std::vector<int64_t> list;
                int64_t p = first;
                // Records are read while a whole 16-byte record remains; a record cut by the end
                // of the file stops the loop without being read.
                for (; p + 16 <= size; p += 16) {
                    if (is(p, "00dc")) {
                        int64_t offset = avi::le32(bytes + p + 8);
                        // Offsets larger than the first record's position lose (frame count + 1) ×
                        // 16 bytes, using the header count rather than the number of video records
                        // found.
                        if (first < offset) offset -= (static_cast<int64_t>(count) + 1) * 16;
                        list.push_back(offset * 8);
                    } else if (!(isAudio(p) && list.size() < count)) {
                        p += 16;  // the record that ended the index was read as well
                        break;
                    }
                }
                // Scanning resumes behind the index, and the break below drops the rest of the
                // block, so identifiers inside the index records are not scanned.
                readPosition = p;
                indexPosition = first;
                indexCount = static_cast<int64_t>(list.size());
                // The index replaces the positions found so far only when its video records equal
                // the header count exactly; otherwise it still lowers the chunks scanned behind
                // it.
                if (list.size() == count) {
                    out.mode = "idx1";
                    out.positions = list;
                    taken = true;
                }
                break;
            }
        }
        // The step back gives the next block the three starting positions this one could not test;
        // it also follows a full block cut short by an index, so scanning then resumes 3 bytes
        // before the index's end.
        if (got == 1'000'003) readPosition -= 3;
    }
    out.frameCount = count;
    // movieBytes is the last frame position converted back from bits to bytes.
    if (out.positions.size() < count)
        out.failed = true;
    else
        out.movieBytes = out.positions[count - 1] / 8;
    return out;
}

// Reason and keyFrames persist between scans and are overwritten only on their own path: reason on
// failure, keyFrames on success.
class ChunkScanTest : public ::testing::Test {
protected:
    // Every call writes to the same path, movie.avi, in the test's directory.
    std::string file(int64_t size, uint32_t headerFrameCount,
                     std::vector<std::pair<int64_t, std::string>> pieces) {
        const std::string path = dir.path("movie.avi");
        testing::writeSparseAvi(path, size, headerFrameCount, std::move(pieces));
        return path;
    }

    // Turns either the analysis or the AnalysisError into a ScanOutcome; progress keeps the values
    // reported before a throw, which the failure tests check.
    ScanOutcome scan(const std::string& path) {
        ScanOutcome out;
        try {
            const Analysis analysis = testing::readFile(ScanMovieChunks, path, out.progress);
            out.positions = analysis.FramePositions;
            out.frameCount = analysis.FrameCount;
            out.movieBytes = analysis.MovieBytes;
            out.mode = modeText(analysis.mode);
            keyFrames = analysis.keyFrames;
        } catch (const AnalysisError& error) {
            out.failed = true;
            reason = error.what();
        }
        return out;
    }

    testing::TempDir dir;
    std::string reason;
    std::optional<std::vector<uint32_t>> keyFrames;
};

// The chunk at 9,500,000 lies in the tenth block, which starts at 9,000,000, so every block is
// read before the count of 2 is reached.
TEST_F(ChunkScanTest, ReadsOverlappingBlocksUntilTheCountIsReached) {
    const auto out = scan(file(10'000'000, 2, {{500, "00dc"}, {9'500'000, "00dc"}}));
    EXPECT_EQ(out.progress, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(out.positions, (std::vector<int64_t>{4000, 76'000'000}));
    EXPECT_EQ(out.movieBytes, 9'500'000);
    EXPECT_EQ(out.frameCount, 2u);
    EXPECT_EQ(out.mode, "avi");

    // Here the count is reached in the second block, so the chunk at 1,200,000 is not added;
    // 1,000,003 × 100 / 2,000,000 = 50.00015 gives the first progress value of 50.
    const auto two =
        scan(file(2'000'000, 2, {{2048, "00dc"}, {1'100'000, "00dc"}, {1'200'000, "00dc"}}));
    EXPECT_EQ(two.positions, (std::vector<int64_t>{16384, 8'800'000}));
    EXPECT_EQ(two.movieBytes, 1'100'000);
    EXPECT_EQ(two.progress, (std::vector<int>{50, 100}));
}

TEST_F(ChunkScanTest, FindsAnIdentifierAcrossABlockBorderOnce) {
    // A full first block tests starts up to 999,999; starts 1,000,000 to 1,000,002 cross its end
    // and are found only by the second block, which begins at 1,000,000.
    for (const int64_t at : {999'999LL, 1'000'000LL, 1'000'001LL, 1'000'002LL}) {
        SCOPED_TRACE(at);
        const auto out = scan(file(3'000'000, 2, {{at, "00dc"}, {1'500'000, "00dc"}}));
        EXPECT_EQ(out.positions, (std::vector<int64_t>{at * 8, 12'000'000}));
    }
}

TEST_F(ChunkScanTest, TakesAnIndexWithExactlyTheHeaderCount) {
    // With missing 1 the last video record is left out, so four video records against a header
    // count of 5 keep the index from being taken and the scan finds the chunks itself.
    for (const int missing : {0, 1}) {
        SCOPED_TRACE(missing);
        const std::string path = dir.path("small.avi");
        std::vector<testing::IndexRecord> records;
        std::vector<int64_t> scanned;
        int64_t moviPosition = 0;
        {
            // Each video chunk is followed by an audio chunk, and the index is written after all
            // of them, so no scanned chunk lies behind it and none is reduced.
            AviWriter avi(path, {.frameCount = 5});
            for (int i = 0; i < 5; ++i) {
                const int64_t at = avi.video(3000 + 100 * i);
                avi.audio(400);
                scanned.push_back(at * 8);
                if (i < 5 - missing)
                    records.push_back({"00dc", static_cast<uint32_t>(at - avi.moviPosition()), 0,
                                       i % 2 == 0 ? 0x10u : 0u});
                records.push_back({"01wb", 0, 0});
            }
            moviPosition = avi.moviPosition();
            avi.index(records);
            avi.finish();
        }
        const auto out = scan(path);
        // The whole small file fits in one block, so a single progress value of 100 is reported.
        EXPECT_EQ(out.progress, std::vector<int>{100});
        if (missing == 0) {
            EXPECT_EQ(out.mode, "idx1");
            std::vector<int64_t> fromMovi;
            for (int64_t p : scanned) fromMovi.push_back(p - moviPosition * 8);
            EXPECT_EQ(out.positions, fromMovi);
            EXPECT_EQ(out.movieBytes, fromMovi.back() / 8);
            EXPECT_EQ(keyFrames, (std::vector<uint32_t>{0, 2, 4}));
        } else {
            EXPECT_EQ(out.mode, "avi");
            EXPECT_FALSE(keyFrames);  // the scan cannot tell
            EXPECT_EQ(out.positions, scanned);
            EXPECT_EQ(out.movieBytes, scanned.back() / 8);
        }
    }
}

// The first index has two video records against a count of 3 and is not taken; the JUNK record at
// 400,056 ends it at 400,072, and the full block's step back resumes scanning at 400,069, past the
// chunk at 400,060.
TEST_F(ChunkScanTest, ResumesBehindAnIndexNotTakenAndReducesLaterChunks) {
    const std::string index = "idx1" + le32(48) + indexRecordBytes("00dc", 10) +
                              indexRecordBytes("01wb", 0) + indexRecordBytes("00dc", 900'000) +
                              "JUNK";
    // A later index would be taken if it were probed.
    const std::string later =
        "idx1" + le32(64) + indexRecordBytes("01wb", 0) + indexRecordBytes("01wb", 0);
    const auto out = scan(file(1'500'000, 3,
                               {{300, "00dc"},
                                {400'000, index},
                                {400'060, "00dc"},  // inside the record that ended the index
                                {700'000, later},
                                {800'000, "00dc"},
                                {1'200'000, "00dc"}}));
    // The record that ended the index was read, so it is not scanned; the second index's
    // records ("01wb") hold no "00dc"; the first index's two video records make the
    // reduction (2 + 1) × 16.
    EXPECT_EQ(out.positions,
              (std::vector<int64_t>{2400, (800'000 - 48) * 8, (1'200'000 - 48) * 8}));
    EXPECT_EQ(out.mode, "avi");
}

// The first "idx1" is followed by JUNK, not a record, and the second has only 15 bytes behind its
// head, so neither is probed and all three chunks are found, the last at the final position a
// 4-byte identifier can start.
TEST_F(ChunkScanTest, IgnoresAnIdentifierWithoutAnIndexBehindIt) {
    const int64_t size = 50'000;
    const auto out = scan(file(size, 3,
                               {{100, "00dc"},
                                {200, "idx1" + le32(16) + "JUNK"},
                                {300, "00dc"},
                                {size - 23, "idx1" + le32(16) + "01wb"},
                                {size - 4, "00dc"}}));
    EXPECT_EQ(out.positions, (std::vector<int64_t>{800, 2400, (size - 4) * 8}));
}

TEST_F(ChunkScanTest, FailsClearlyWhenTheHeaderCountIsNotReached) {
    const auto none = scan(file(5000, 0, {{300, "00dc"}}));
    EXPECT_TRUE(none.failed);
    EXPECT_EQ(reason, "the AVI header announces no frames: frame count 0 at byte 140");
    EXPECT_TRUE(none.progress.empty());

    // Three blocks end at 1,000,003, 2,000,003 and 2,500,000, giving 40, 80 and 100 before the
    // shortfall is reported.
    const auto few = scan(file(2'500'000, 4, {{300, "00dc"}, {2'000'000, "00dc"}}));
    EXPECT_TRUE(few.failed);
    EXPECT_EQ(reason,
              "video chunks \"00dc\": 4 expected (the frame count at byte 140), 2 found; the file "
              "may be incomplete");
    EXPECT_EQ(few.progress, (std::vector<int>{40, 80, 100}));
}

// Covers a success, a failure on too few chunks and a failure on a 4-byte file; counting the
// entries of /proc/self/fd ties the test to Linux.
TEST_F(ChunkScanTest, ClosesItsFileOnEveryPath) {
    auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = descriptors();
    scan(file(5000, 1, {{300, "00dc"}}));
    scan(file(5000, 2, {{300, "00dc"}}));
    scan(dir.write("tiny.avi", "RIFF"));
    EXPECT_EQ(reason, "AVI header: 144 bytes expected at byte 0, 4 found");
    EXPECT_EQ(descriptors(), before);
}

// The real scan returns no positions on failure, so a failed model leaves only failed and progress
// to compare, which the caller checks itself.
void compareFound(const ScanOutcome& actual, const ScanOutcome& expected) {
    if (expected.failed) return;
    EXPECT_FALSE(actual.failed);
    EXPECT_EQ(actual.positions, expected.positions);
    EXPECT_EQ(actual.progress, expected.progress);
    EXPECT_EQ(actual.mode, expected.mode);
    EXPECT_EQ(actual.frameCount, expected.frameCount);
    EXPECT_EQ(actual.movieBytes, expected.movieBytes);
}

TEST_F(ChunkScanTest, AgreesWithThePlainScanOnDenseIdentifiers) {
    // Files built from the letters of the identifiers hold thousands of real and partial
    // identifiers, indexes that are read and not taken, and cut records near the end.
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Sizes run from 1,000,000 to 3,599,999 bytes, so files span one to four blocks.
        const size_t size = 1'000'000 + random() % 2'600'000;
        // Seeds divisible by 3 draw from the letters of the identifiers, those leaving 1 from a
        // shorter set of them, and the rest use random bytes only.
        const std::string alphabet = seed % 3 == 0 ? "00dcidx1wb" : seed % 3 == 1 ? "0dcix1w" : "";
        std::string bytes(size, '\0');
        // With an alphabet, about one byte in four is random and the rest are its letters.
        for (char& c : bytes)
            c = alphabet.empty() || random() % 4 == 0 ? static_cast<char>(random())
                                                      : alphabet[random() % alphabet.size()];
        auto plant = [&](size_t at, const std::string& piece) {
            // A piece that would run past the end is dropped rather than cut.
            if (at + piece.size() <= size) bytes.replace(at, piece.size(), piece);
        };
        for (int i = 0; i < 60; ++i) {
            // Odd rounds plant "00dc" from 6 bytes before to 5 bytes after the 1, 2 or 3 millionth
            // byte, where blocks meet; even rounds plant it anywhere.
            const size_t border = 1'000'000 * (1 + random() % 3);
            plant(i % 2 ? border - 6 + random() % 12 : random() % size, "00dc");
        }
        for (int i = 0; i < 4; ++i) {
            // Each index declares size 0 and holds up to 39 records, two in three of them video,
            // with offsets up to twice the file size so that some lie behind the index and are
            // reduced.
            std::string index = "idx1" + le32(0);
            const int records = static_cast<int>(random() % 40);
            for (int r = 0; r < records; ++r)
                index += indexRecordBytes(random() % 3 ? "00dc" : "02wb",
                                          static_cast<uint32_t>(random() % (2 * size)));
            plant(random() % size, index + (random() % 2 ? "JUNK" : ""));
        }
        // Seeds divisible by 4 get a count of 3 to 32, which an index or the scan can reach; the
        // others get 40 to 2,039.
        const uint32_t count = seed % 4 == 0 ? 3 + random() % 30 : 40 + random() % 2000;
        // The header is written last, so pieces planted in the first 144 bytes are overwritten.
        bytes.replace(0, 144, aviHeaderBytes(count));
        if (seed % 5 == 0) bytes.resize(size - 7);  // an index record may be cut

        const ScanOutcome expected = modelScan(bytes);
        const ScanOutcome actual = scan(dir.write("dense.avi", bytes));
        EXPECT_EQ(actual.failed, expected.failed);
        EXPECT_EQ(actual.progress, expected.progress);
        compareFound(actual, expected);
        // Rewriting the header changes the count an index must match, so the rerun may take an
        // index the first run passed over.
        if (expected.failed && !expected.positions.empty()) {
            // A failure returns no positions: the count the file does reach shows them.
            bytes.replace(0, 144, aviHeaderBytes(static_cast<uint32_t>(expected.positions.size())));
            const ScanOutcome reached = modelScan(bytes);
            ASSERT_FALSE(reached.failed);
            compareFound(scan(dir.write("dense.avi", bytes)), reached);
        }
    }
}

}  // namespace
}  // namespace splicor
