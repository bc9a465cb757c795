// The job on its own thread, as the window runs it: the results it wrote are seen whole
// after it ended, and a stop asked for while it reads ends it soon without its last acts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SampleLog.h"
#include "analysis/ActionThread.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::RecordingView;
using testing::TempDir;

// A 2 GiB sparse AVI that announces 10,000 frames and holds none: the scan reads it all.
std::string writeEmptyHugeAvi(const TempDir& dir) {
    std::string header(144, '\0');
    header[32] = 0x40, header[33] = static_cast<char>(0x9C);  // 40000 µs
    header[140] = 0x10, header[141] = 0x27;                   // 10000 frames
    const std::string path = dir.write("huge.avi", header);
    std::filesystem::resize_file(path, static_cast<uintmax_t>(kAviSizeLimit));
    return path;
}

TEST(JobThread, ResultsAreWholeAfterTheJobEnded) {
    TempDir dir;
    const std::vector<int64_t> bits(5000, 80000);
    AnalysisResults results;
    for (int round = 0; round < 3; ++round) {
        RecordingView view(dir.write("divx.log", samples::encoderLog(bits)));
        TActionThread job(results, view);
        job.start();
        job.wait();
        ASSERT_EQ(job.outcome(), TActionThread::Outcome::Analysed);
        ASSERT_EQ(results.FramePositions.size(), bits.size());
        EXPECT_EQ(results.MovieBytes, results.FramePositions.back() / 8);
        EXPECT_EQ(view.frames, "5000");
        EXPECT_EQ(view.calls.back(), "timer");
    }
}

TEST(JobThread, StopWhileReadingEndsTheJobSoon) {
    TempDir dir;
    const std::string path = writeEmptyHugeAvi(dir);
    AnalysisResults results;
    RecordingView view(path);
    TActionThread job(results, view);
    job.start();
    // Wait until the scan is under way, then stop it from this thread.
    while (!view.saw("mode avi")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto asked = std::chrono::steady_clock::now();
    job.requestStop();
    job.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(job.outcome(), TActionThread::Outcome::Stopped);
    EXPECT_FALSE(view.saw("timer"));
}

TEST(JobThread, DestroyingARunningJobStopsAndJoinsIt) {
    TempDir dir;
    const std::string path = writeEmptyHugeAvi(dir);
    AnalysisResults results;
    RecordingView view(path);
    {
        TActionThread job(results, view);
        job.start();
        while (!view.saw("mode avi")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(view.saw("timer"));
}

}  // namespace
}  // namespace splicor
