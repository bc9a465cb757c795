// Tests of the DivX two-pass log: the validity test, the reader, and the job's outcomes on logs.
#include <gtest/gtest.h>

#include <optional>

#include "SampleLog.h"
#include "analysis/EncoderLog.h"
#include "analysis/NumberText.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;
using Outcome = TActionThread::Outcome;

std::string header(const std::string& total = "3") {
    return "##DivX 5.0.5 two-pass statistics\r\nnframes " + total +
           "\r\nwidth 640 height 272\r\nfps 25000/1000\r\nquality 5 bframes 1\r\n";
}

std::string dataLine(int64_t bits) { return "0\tP\t3\t" + std::to_string(bits) + "\t1\t2\r\n"; }

// A whole job on a log of the given bytes.
struct LogJob {
    TempDir dir;
    testing::JobRun job;
    Outcome run(const std::string& bytes, const std::string& name = "divx.log") {
        testing::runJob(dir.write(name, bytes), job);
        return job.outcome;
    }
    const Analysis& analysis() const { return job.analysis(); }
};

TEST(EncoderLog, ValidityLooksAtTheFirstHundredBytesOnly) {
    TempDir dir;
    const std::string crlf = [] {
        std::string s;
        while (s.size() < 100) s += "abcdefgh\r\n";
        return s;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    std::string bareLf = crlf;
    bareLf[50] = '\n';
    std::string lfFirst = "\n" + crlf.substr(1);
    std::string lfAt100 = crlf + "x\nmore";
    const Case cases[] = {
        {"99 bytes", crlf.substr(0, 99), false},
        {"100 bytes with CR LF", crlf, true},
        {"a bare LF at byte 50", bareLf, false},
        {"a bare LF as the very first byte", lfFirst, true},
        {"a bare LF behind byte 99", lfAt100, true},
        {"no line ends at all", std::string(100, 'x'), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEncoderLog(dir.write("log", c.bytes)), c.valid) << c.name;
    EXPECT_THROW(IsValidEncoderLog(dir.path("missing.log")), AnalysisError);
}

TEST(EncoderLog, PositionsAreRunningSumsScaledByOnePointZeroZeroFive) {
    LogJob job;
    ASSERT_EQ(job.run(header() + dataLine(1000) + dataLine(2000) + dataLine(500)),
              Outcome::Analysed);
    EXPECT_EQ(job.analysis().FramePositions, (std::vector<int64_t>{1005, 3015, 3518}));
    EXPECT_EQ(job.analysis().FrameCount, 3u);
    EXPECT_EQ(job.analysis().MovieBytes, 439);
    EXPECT_EQ(job.analysis().mode, InputMode::encoderLog);
    EXPECT_FALSE(job.analysis().FrameRate);
    EXPECT_FALSE(job.analysis().keyFrames);  // the log does not say
    EXPECT_EQ(job.job.listener.calls.front(), "mode log");
    EXPECT_EQ(job.job.listener.calls.back(), "finished");
}

TEST(EncoderLog, ExactHalvesRoundToEven) {
    // In double precision 300 × 1.005 falls just below 301.5; the exact product does not.
    const std::pair<int64_t, int64_t> cases[] = {{100, 100}, {300, 302}, {2500, 2512}, {-300, -302},
                                                 {200, 201}, {1, 1},     {0, 0}};
    for (const auto& [sum, scaled] : cases) {
        LogJob job;
        ASSERT_EQ(job.run(header("1") + dataLine(sum)), Outcome::Analysed) << sum;
        EXPECT_EQ(job.analysis().FramePositions, std::vector<int64_t>{scaled}) << sum;
    }
}

TEST(EncoderLog, FrameSizesReadAsTheIntegerRulesSayAtAnyLength) {
    // Plain digits of one to eight characters are read eight bytes at a time: a character
    // next to the digits ('/' and ':'), a sign, a blank or hex must still take the full rules.
    const std::string fields[] = {
        "7",   "42",   "00000042", "12345678", "99999999",  "123456789",
        "1/2", "12:4", "/1234567", "1234567:", "+12",       "-12",
        " 12", "$1F",  "0x1f",     "1 2",      "12345678x", "999999999999999999"};
    for (const std::string& field : fields) {
        const std::string line = "0\tP\t3\t" + field + "\t1\t2\r\n";
        const std::optional<int64_t> bits = parseInt64(field);
        // First with lines behind it (read in one go), then as the last line.
        for (bool last : {false, true}) {
            const std::string frames = dataLine(1) + dataLine(1) + dataLine(1) + dataLine(1);
            LogJob job;
            const Outcome outcome = job.run(header() + (last ? frames + line : line + frames));
            if (!bits) {
                EXPECT_EQ(outcome, Outcome::Failed) << field << " " << last;
                continue;
            }
            ASSERT_EQ(outcome, Outcome::Analysed) << field << " " << last;
            const auto& positions = job.analysis().FramePositions;
            const int64_t sum = last ? 4 + *bits : *bits;
            EXPECT_EQ(positions[last ? 4 : 0], scaleByOnePointZeroZeroFive(sum, 0)) << field;
        }
    }
}

TEST(EncoderLog, LinesEndAtCarriageReturnsAndCtrlZEndsTheFile) {
    LogJob job;
    // An LF not behind a CR is an ordinary character of the line, here of the 6th field;
    // a line with more fields gives only its 4th; Ctrl-Z at a line start ends the data.
    const std::string log = header() + "0\tI\t3\t100\t5\n6\r" + "1\tP\t3\t200\t1\t2\t3\t4\r\n" +
                            "2\tP\t3\t300\t1\t2\r\n" + "\x1a" + "3\tP\t3\t999\t1\t2\r\n";
    ASSERT_EQ(job.run(log), Outcome::Analysed);
    EXPECT_EQ(job.analysis().FramePositions, (std::vector<int64_t>{100, 302, 603}));
    EXPECT_EQ(job.analysis().FrameCount, 3u);
}

TEST(EncoderLog, LinesReadTheSameWhereverTheFileIsCutIntoReadBlocks) {
    // A long first line moves every later line end, CR and LF included, across the reader's
    // block boundaries (4 KiB and 128 KiB cover the sizes a reader would pick).
    const std::string frames = dataLine(1000) + dataLine(2000) + dataLine(500);
    const size_t tail = header().size() + frames.size();
    for (size_t block : {size_t{4096}, size_t{131072}}) {
        for (size_t shift = 0; shift <= tail; ++shift) {
            const std::string log = std::string(block - tail + shift, '#') + header() + frames;
            LogJob job;
            ASSERT_EQ(job.run(log), Outcome::Analysed) << block << " " << shift;
            ASSERT_EQ(job.analysis().FramePositions, (std::vector<int64_t>{1005, 3015, 3518}))
                << block << " " << shift;
        }
    }
}

TEST(EncoderLog, TheHeaderTotalOnlyDrivesTheProgressBar) {
    struct Case {
        const char* total;
        int lines;
        std::vector<int> progress;
    };
    const Case cases[] = {
        {"1000", 1000, {0, 30, 60, 90}},
        {"300", 601, {0, 100, 200}},  // beyond the bar's top; the window clamps it
        // 0 ÷ 0 shows the start instead of failing the job; 300 ÷ 0 the far end, clamped
        // to a billion here and to the bar's top by the window.
        {"0", 301, {0, 1'000'000'000}},
    };
    for (const auto& c : cases) {
        std::string log = header(c.total);
        for (int i = 0; i < c.lines; ++i) log += dataLine(8);
        LogJob job;
        ASSERT_EQ(job.run(log), Outcome::Analysed) << c.total;
        EXPECT_EQ(job.analysis().FrameCount, static_cast<uint32_t>(c.lines)) << c.total;
        EXPECT_EQ(job.job.listener.progressValues, c.progress) << c.total;
    }
}

TEST(EncoderLog, ABrokenLogIsReportedWithTheLineAndTheReason) {
    const std::string good = header() + dataLine(1000);
    struct Case {
        const char* name;
        std::string log;
        const char* reason;
    };
    const Case cases[] = {
        {"line 2 too short", "first line\r\nnframes\r\n" + std::string(100, 'x'), "line 2"},
        {"line 2 not a number", "first line\r\nnframes abc\r\n" + std::string(100, 'x'), "line 2"},
        {"too few TABs", good + "0\tP\t3\r\n", "line 7: fewer than four TAB"},
        {"4th field not a number", good + "0\tP\t3\t12x\t1\r\n", "line 7: the frame size"},
        {"an empty line behind the last", good + "\r\n", "line 7"},
        {"no data line", header(), "no frame line"},
        {"sizes beyond 64 bits", header() + dataLine(INT64_MAX) + dataLine(1), "64-bit range"},
        {"a line without end", header() + std::string(3 << 20, '7'), "line 6 is longer than 1 MiB"},
    };
    for (const auto& c : cases) {
        LogJob job;
        ASSERT_EQ(job.run(c.log), Outcome::Failed) << c.name;
        const JobResult& result = job.job.result();
        EXPECT_NE(result.reason.find(c.reason), std::string::npos)
            << c.name << ": " << result.reason;
        EXPECT_FALSE(result.analysis) << c.name;
        EXPECT_EQ(job.job.listener.calls.back(), "finished") << c.name;
    }
}

TEST(EncoderLog, AnInvalidLogIsReportedAsSuchAndReadsNothing) {
    LogJob job;
    ASSERT_EQ(job.run(std::string(99, 'x')), Outcome::InvalidLog);
    EXPECT_FALSE(job.job.result().analysis);
    EXPECT_EQ(job.job.listener.calls, std::vector<std::string>{"finished"});
}

TEST(EncoderLog, TheReaderNeedsNothingButTheFile) {
    TempDir dir;
    std::vector<int> progress;
    const Analysis analysis = testing::readFile(
        ReadEncoderLog, dir.write("divx.log", header() + dataLine(1000) + dataLine(2000)),
        progress);
    EXPECT_EQ(analysis.FramePositions, (std::vector<int64_t>{1005, 3015}));
    EXPECT_EQ(analysis.FrameCount, 2u);
    EXPECT_EQ(analysis.mode, InputMode::encoderLog);
    EXPECT_EQ(progress, std::vector<int>{0});
}

TEST(EncoderLog, TheSampleLogReadsLikeItsFrameSizesSay) {
    const auto bits = samples::movieFrameBits(20000, 1800, 25, 7);
    LogJob job;
    ASSERT_EQ(job.run(samples::encoderLog(bits)), Outcome::Analysed);
    ASSERT_EQ(job.analysis().FramePositions.size(), bits.size());
    int64_t sum = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        sum += bits[i];
        const Int128 exact200 = static_cast<Int128>(sum) * 201;  // × 1.005 × 200
        ASSERT_LE(static_cast<Int128>(job.analysis().FramePositions[i]) * 200 - exact200, 100) << i;
        ASSERT_GE(static_cast<Int128>(job.analysis().FramePositions[i]) * 200 - exact200, -100)
            << i;
    }
    EXPECT_EQ(job.analysis().MovieBytes, job.analysis().FramePositions.back() / 8);
}

}  // namespace
}  // namespace splicor
