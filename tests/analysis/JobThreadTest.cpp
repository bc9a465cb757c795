// The job on its own thread, as the window runs it: the result it hands over is whole, and a
// stop asked for while it reads ends it soon without its last report.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "SampleLog.h"
#include "support/AviWriter.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::RecordingListener;
using testing::TempDir;

// A 2 GiB sparse AVI that announces 10,000 frames and holds none: the scan reads it all.
std::string writeEmptyHugeAvi(const TempDir& dir) {
    const std::string path = dir.path("huge.avi");
    testing::writeSparseAvi(path, kAviSizeLimit, 10000, {});
    return path;
}

TEST(JobThread, TheResultIsWholeWhenItArrives) {
    TempDir dir;
    const std::vector<int64_t> bits(5000, 80000);
    const std::string path = dir.write("divx.log", samples::encoderLog(bits));
    for (int round = 0; round < 3; ++round) {
        RecordingListener listener;
        TActionThread job(path, listener);
        job.start();
        job.wait();
        ASSERT_EQ(job.outcome(), TActionThread::Outcome::Analysed);
        ASSERT_TRUE(listener.result.analysis);
        const Analysis& analysis = *listener.result.analysis;
        ASSERT_EQ(analysis.FramePositions.size(), bits.size());
        EXPECT_EQ(analysis.MovieBytes, analysis.FramePositions.back() / 8);
        EXPECT_EQ(listener.calls.back(), "finished");
    }
}

TEST(JobThread, AStopWhileReadingEndsTheJobSoonWithoutAResult) {
    TempDir dir;
    const std::string path = writeEmptyHugeAvi(dir);
    enum class Stop { Asked, ByDestroying };
    for (const Stop how : {Stop::Asked, Stop::ByDestroying}) {
        SCOPED_TRACE(how == Stop::Asked ? "asked" : "by destroying");
        RecordingListener listener;
        auto job = std::make_unique<TActionThread>(path, listener);
        job->start();
        // Wait until the scan is under way, then stop it from this thread.
        while (!listener.saw("mode avi")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto asked = std::chrono::steady_clock::now();
        if (how == Stop::Asked) {
            job->requestStop();
            job->wait();
            EXPECT_EQ(job->outcome(), TActionThread::Outcome::Stopped);
        }
        job.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
        EXPECT_FALSE(listener.saw("finished"));
    }
}

}  // namespace
}  // namespace splicor
