// Tests of the XviD two-pass statistics: the reader on hand-written files, the choice between
// the DivX log and XviD statistics, and a file that ffmpeg's libxvid writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <sstream>

#include "analysis/EncoderLog.h"
#include "analysis/XvidStats.h"
#include "support/Commands.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;
using Outcome = TActionThread::Outcome;

const std::string kHeader =
    "# ffmpeg 2-pass log file, using xvid codec\n# Do not modify. libxvidcore version: 1.3.7\n\n";

// One frame line of seven fields: the type letter, then quant, kblks and three more counts, the
// length in bytes and the hlength field. Only the type and the length change the expected
// positions.
std::string frame(char type, int64_t length) {
    return std::string(1, type) + " 2 1200 0 0 " + std::to_string(length) + " 38\n";
}

// 8 × bytes × 1.005, rounded.
int64_t bitsScaled(int64_t bytes) { return scaleByOnePointZeroZeroFive(bytes * 8, 0); }

// Each call writes the bytes to a file in its own TempDir and reads it with readXvidStats; the
// progress steps are handed back only when asked for.
Analysis readStats(const std::string& bytes, std::vector<int>* progress = nullptr) {
    TempDir dir;
    std::vector<int> seen;
    Analysis analysis = testing::readFile(readXvidStats, dir.write("x.stats", bytes), seen);
    if (progress) *progress = seen;
    return analysis;
}

// Positions are the running byte total × 8 × 1.005, rounded once per frame: 1,000 + 13 + 2,000 =
// 3,013 bytes gives 24,104 bits and 24,224.52, so 24,225. The zero-length last frame repeats the
// position before it.
TEST(XvidStats, PositionsAreTheDivXLogsUnitsAndIFramesAreKeyFrames) {
    std::vector<int> progress;
    const Analysis a = readStats(kHeader + frame('i', 1000) + frame('p', 13) + frame('b', 2000) +
                                     frame('s', 7) + frame('i', 0),
                                 &progress);
    // 8,000 bits × 1.005 = 8,040; 8,104 × 1.005 = 8,144.52; …
    EXPECT_EQ(a.FramePositions, (std::vector<int64_t>{8040, 8145, 24225, 24281, 24281}));
    // Position 1 is the scaled running total of 1,013 bytes, not a sum of frames scaled one by
    // one.
    EXPECT_EQ(a.FramePositions[1], bitsScaled(1013));
    EXPECT_EQ(a.FrameCount, 5u);
    // MovieBytes is the last scaled position in whole bytes, 24,281 / 8 = 3,035, not the 3,020
    // bytes the lines add up to.
    EXPECT_EQ(a.MovieBytes, 24281 / 8);
    EXPECT_EQ(a.mode, InputMode::encoderLog);
    EXPECT_FALSE(a.FrameRate);
    EXPECT_FALSE(a.audioInFile);
    // Only 'i' lines are key frames, frame 4 among them even with a length of 0; 'p', 'b' and 's'
    // are not.
    ASSERT_TRUE(a.keyFrames);
    EXPECT_EQ(*a.keyFrames, (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));  // before each block and at the end
}

// Every case holds the same two frames, 100 and 200 bytes long. A comment of a megabyte is read,
// while a frame line longer than 256 bytes is refused below, so comment lines fall outside that
// limit.
TEST(XvidStats, CommentsBlankLinesAndLineEndsDoNotChangeTheFrames) {
    const std::vector<int64_t> expected{bitsScaled(100), bitsScaled(300)};
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"ffmpeg's own layout", kHeader + frame('i', 100) + frame('p', 200)},
        {"no comments", frame('i', 100) + frame('p', 200)},
        {"CR LF line ends", "# c\r\n\r\ni 2 1 0 0 100 38\r\np 2 1 0 0 200 38\r\n"},
        {"no line end at the very end", "i 2 1 0 0 100 38\np 2 1 0 0 200 38"},
        {"comments and blank lines between",
         "#a\ni 2 1 0 0 100 38\n\n  \t \n#b\n\n" + frame('p', 200) + "\n#c"},
        {"runs of blanks and TABs", "  i\t2  1 0 0\t100 38 \np 2 1 0 0 200 38\t\n"},
        {"a comment of a megabyte",
         "#" + std::string(1 << 20, 'x') + "\n" + frame('i', 100) + frame('p', 200)},
        {"a comment holding a NUL", std::string("#\0x\n", 4) + frame('i', 100) + frame('p', 200)},
    };
    for (const auto& c : cases) {
        const Analysis a = readStats(c.bytes);
        EXPECT_EQ(a.FramePositions, expected) << c.name;
        EXPECT_EQ(*a.keyFrames, std::vector<uint32_t>{0}) << c.name;
    }
}

TEST(XvidStats, ABadLineIsReportedWithItsNumberAndTheReason) {
    const std::string good = kHeader + frame('i', 100);  // lines 1 to 4
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Numbers take only plain digits ('+', '-', '.' and letters are refused), up to 18 of them. A
    // CR inside a line stays part of its field, and a '#' counts as a comment only at the line's
    // start. Overflow: 2 × 999,999,999,999,999,999 bytes × 8 passes the 64-bit range of about 9.22
    // × 10^18 bits. With 1.15 × 10^18 bytes, the 9.2 × 10^18 bits still fit, but × 1.005 they do
    // not.
    const Case cases[] = {
        {"six fields", good + "p 2 1 0 0 200\n", "line 5: 6 fields, 7 expected"},
        {"eight fields", good + "p 2 1 0 0 200 38 1\n", "line 5: 8 fields, 7 expected"},
        {"an unknown type", good + "x 2 1 0 0 200 38\n", "line 5: the frame type \"x\""},
        {"a capital type", good + "I 2 1 0 0 200 38\n", "line 5: the frame type \"I\""},
        {"a two-letter type", good + "ip 2 1 0 0 200 38\n", "line 5: the frame type \"ip\""},
        {"a negative length", good + "p 2 1 0 0 -200 38\n", "line 5: the length field \"-200\""},
        {"a letter in a number", good + "p 2 1 0 0 20x 38\n", "line 5: the length field"},
        {"a bad hlength", good + "p 2 1 0 0 200 3.8\n", "line 5: the hlength field"},
        {"a bad quant", good + "p +2 1 0 0 200 38\n", "line 5: the quant field"},
        {"a CR inside the line", good + "p 2 1\r 0 0 200 38\n", "line 5: the kblks field"},
        {"19 digits", good + "p 2 1 0 0 1000000000000000000 38\n", "more than 18 digits"},
        {"a comment not at the line start", good + " # note\n", "line 5: 2 fields"},
        {"a DivX log line", good + "0\tP\t3\t12\t1\t2\r\n", "line 5: 6 fields"},
        {"a line of 10 MB", good + std::string(10 << 20, '7'), "line 5: longer than 256 bytes"},
        {"sizes beyond 64 bits",
         good + frame('p', 999999999999999999) + frame('p', 999999999999999999),
         "line 6: the frame sizes add up beyond the 64-bit range"},
        {"bits × 1.005 beyond 64 bits",
         good + frame('p', 999999999999999999) + frame('p', 150000000000000000),
         "line 6: the frame position × 1.005 lies beyond the 64-bit range"},
        {"comments only", kHeader, "holds no frame line"},
        {"an empty file", "", "holds no frame line"},
    };
    for (const auto& c : cases) {
        // The test checks only that the expected reason turns up somewhere in the message.
        try {
            readStats(c.bytes);
            ADD_FAILURE() << c.name << ": read without an error";
        } catch (const AnalysisError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
                << c.name << ": " << error.what();
        }
    }
}

// The block border at 65,536 falls S − 2 − shift bytes into the frame lines, S being their size.
// As shift runs from 0 to S + 1, the border moves from the last line's end across every byte, the
// CR LF included, back into the comment.
TEST(XvidStats, LinesReadTheSameAcrossReadBlocks) {
    // A long comment moves every later line end across the reader's 64 KiB blocks.
    const std::string frames = frame('i', 100) + "p 2 1 0 0 200 38\r\n" + frame('b', 300);
    for (size_t shift = 0; shift <= frames.size() + 1; ++shift) {
        const std::string bytes =
            "#" + std::string((64 << 10) - frames.size() + shift, 'c') + "\n" + frames;
        const Analysis a = readStats(bytes);
        ASSERT_EQ(a.FramePositions,
                  (std::vector<int64_t>{bitsScaled(100), bitsScaled(300), bitsScaled(600)}))
            << shift;
    }
}

// The quick look reads at most the first 64 KiB and asks only whether its first line that is not a
// comment or blank is a frame line. Later lines are left to the reader, and a file it cannot open
// throws instead of answering false.
TEST(XvidStats, TheQuickLookTakesOnlyAFileThatOpensWithAFrameLine) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool xvid;
    };
    const Case cases[] = {
        {"ffmpeg's layout", kHeader + frame('i', 100), true},
        {"a frame line first", frame('p', 100), true},
        {"CR LF", "# c\r\ni 2 1 0 0 100 38\r\n", true},
        {"a bad line later is the reader's to find", kHeader + frame('i', 1) + "junk\n", true},
        {"a DivX log with LF line ends",
         "##DivX 5.0.5 two-pass statistics\nnframes 3\nwidth 640 height 272\n", false},
        {"some text", "hello world\n", false},
        {"comments only", kHeader, false},
        {"an empty file", "", false},
        {"the first frame line beyond 64 KiB", "#" + std::string(70000, 'c') + "\n" + frame('i', 1),
         false},
        {"a first line of 64 KiB without an end", std::string(70000, '1'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeXvidStats(dir.write("x.stats", c.bytes)), c.xvid) << c.name;
    EXPECT_THROW(looksLikeXvidStats(dir.path("missing.stats")), AnalysisError);
}

// runJob tries the DivX log test before the XviD look, so the file's name plays no part. A file
// the DivX test takes fails in the DivX reader even when it holds XviD statistics.
TEST(XvidStats, TheDivXTestDecidesFirstThenTheXvidLook) {
    std::string crlfStats = "# ffmpeg 2-pass log file, using xvid codec\r\n";
    // Eight CR LF lines make the file well over 100 bytes with no bare LF, which is what the DivX
    // test takes.
    for (int i = 0; i < 8; ++i) crlfStats += "p 2 1200 0 0 100 38\r\n";
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        Outcome outcome;
        // An empty reason matches any reason, since find("") returns 0.
        const char* reason;  // in the failure's reason
    };
    const Case cases[] = {
        {"statistics named .stats", "x.stats", kHeader + frame('i', 100), Outcome::Analysed, ""},
        {"statistics named .log", "x-0.log", kHeader + frame('i', 100), Outcome::Analysed, ""},
        {"statistics named .pass", "x.pass", kHeader + frame('i', 100), Outcome::Analysed, ""},
        // 100 bytes and more without a bare LF pass the DivX test: the DivX reader has them.
        {"CR LF statistics", "x.log", crlfStats, Outcome::Failed, "line 2"},
        {"statistics with a bad line", "x.log", kHeader + frame('i', 1) + "junk\n", Outcome::Failed,
         "line 5: 1 fields"},
        {"some text", "notes.txt", "hello\nworld\n", Outcome::InvalidLog, ""},
        {"a DivX log with LF line ends", "divx.log",
         "##DivX 5.0.5 two-pass statistics\nnframes 1\nw\nf\nq\n0\tP\t3\t8\t1\t2\n",
         Outcome::InvalidLog, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testing::JobRun run;
        testing::runJob(dir.write(c.file, c.bytes), run);
        ASSERT_EQ(run.outcome, c.outcome) << c.name << ": " << run.result().reason;
        EXPECT_NE(run.result().reason.find(c.reason), std::string::npos)
            << c.name << ": " << run.result().reason;
        // The first listener call names the mode, and a failed or refused file leaves no analysis
        // behind.
        if (c.outcome == Outcome::Analysed) {
            EXPECT_EQ(run.analysis().FramePositions, std::vector<int64_t>{bitsScaled(100)});
            EXPECT_EQ(run.listener.calls.front(), "mode log") << c.name;
        } else {
            EXPECT_FALSE(run.result().analysis) << c.name;
        }
    }
}

std::string output(const std::string& command) { return testing::commandOutput(command); }

// Both tools have to run: ffmpeg writes the statistics and ffprobe reads the packets back.
bool haveLibxvid() {
    return std::system("ffprobe -version >/dev/null 2>&1") == 0 &&
           output("ffmpeg -hide_banner -encoders 2>/dev/null").find("libxvid") != std::string::npos;
}

TEST(XvidStatsFfmpeg, FirstPassStatisticsAgreeWithTheFirstPassPackets) {
    if (!haveLibxvid()) GTEST_SKIP() << "ffmpeg with libxvid and ffprobe are needed";
    TempDir dir;
    const std::string movie = dir.path("pass1.avi");
    const std::string stats = dir.path("x");
    // Six seconds at 25 fps give the 150 frames checked below. With -g 40 there is a key frame at
    // least every 40 frames, so there are more than 2.
    const std::string command =
        "cd '" + dir.path("") +
        "' && ffmpeg -v error -nostdin -y -f lavfi -i "
        "'testsrc=size=320x240:rate=25,noise=alls=20:allf=t' -t 6 -c:v libxvid -g 40 "
        "-b:v 800k -pass 1 -passlogfile '" +
        stats + "' -f avi '" + movie + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // ffmpeg adds "-0.log" to the pass log name for the first stream.
    const std::string statsFile = stats + "-0.log";

    // ffprobe's video packets, from the movie's own index: size and flags.
    std::vector<int64_t> sizes;
    std::vector<uint32_t> keys;
    std::istringstream packets(
        output("ffprobe -v error -select_streams v:0 -show_entries "
               "packet=size,flags -of csv=p=0 '" +
               movie + "'"));
    // Each CSV line reads "size,flags". A 'K' among the flags marks a key packet, whose index is
    // the count of sizes read before it.
    for (std::string line; std::getline(packets, line);) {
        const size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        if (line.find('K', comma) != std::string::npos)
            keys.push_back(static_cast<uint32_t>(sizes.size()));
        sizes.push_back(std::stoll(line.substr(0, comma)));
    }
    ASSERT_EQ(sizes.size(), 150u);
    ASSERT_GT(keys.size(), 2u);

    testing::JobRun run;
    testing::runJob(statsFile, run);
    ASSERT_EQ(run.outcome, Outcome::Analysed) << run.result().reason;
    const Analysis& a = run.analysis();
    ASSERT_EQ(a.FrameCount, sizes.size());
    int64_t sum = 0;
    // Each statistics length has to equal its packet's size, since every position is checked
    // against the packets' own running total.
    for (size_t i = 0; i < sizes.size(); ++i) {
        sum += sizes[i];
        ASSERT_EQ(a.FramePositions[i], bitsScaled(sum)) << "frame " << i;
    }
    EXPECT_EQ(sum, std::accumulate(sizes.begin(), sizes.end(), int64_t{0}));
    ASSERT_TRUE(a.keyFrames);
    // The statistics' i-frames have to be exactly the packets the AVI index marks as key.
    EXPECT_EQ(*a.keyFrames, keys);
}

}  // namespace
}  // namespace splicor
