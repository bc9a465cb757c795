// Tests of whole jobs on AVI files: header probes, captions, the size limit, and files that
// are cut short or are no AVI at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "analysis/ActionThread.h"
#include "support/AviWriter.h"
#include "support/RecordingView.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::AviHeader;
using testing::aviHeaderBytes;
using testing::AviWriter;
using testing::indexRecordBytes;
using testing::le32;

class AviJobTest : public ::testing::Test {
protected:
    // Runs a whole job on path, as the window does.
    TActionThread::Outcome run(const std::string& path) {
        view.setPath(path);
        view.calls.clear();
        TActionThread job(results, view);
        job.Execute();
        audioInFile = job.audioInFile();
        return job.outcome();
    }

    // A small interleaved AVI, with an index counted from the file start if asked for.
    std::string movie(const std::string& name, AviHeader header, int frames, bool index = true) {
        const std::string path = dir.path(name);
        AviWriter avi(path, header);
        for (int i = 0; i < frames; ++i) {
            positions.push_back(avi.video(2000 + 37 * i) * 8);
            if (header.audioStream) avi.audio(300);
        }
        if (index) avi.index(AviWriter::IndexBase::FileStart);
        avi.finish();
        return path;
    }

    testing::TempDir dir;
    AnalysisResults results;
    testing::RecordingView view;
    std::vector<int64_t> positions;
    bool audioInFile = false;
};

TEST_F(AviJobTest, ReadsFrameRateAudioAndPositions) {
    struct Case {
        uint32_t micros;
        bool audio;
        bool index;
        const char* rateText;
    };
    for (const Case c : {Case{40000, false, true, "25"}, Case{41708, true, true, "23.976"},
                         Case{33367, true, false, "29.97"}}) {
        SCOPED_TRACE(c.rateText);
        positions.clear();
        results.AudioBitrate = 128000;
        const auto path =
            movie("clip.avi", {.microsPerFrame = c.micros, .audioStream = c.audio}, 40, c.index);
        ASSERT_EQ(run(path), TActionThread::Outcome::Analysed);
        EXPECT_EQ(view.state.frameRateText, c.rateText);
        EXPECT_EQ(audioInFile, c.audio);
        EXPECT_EQ(view.state.vbitrateCaption,
                  c.audio ? "AVI Bitrate [kbps]" : "Video Bitrate [kbps]");
        EXPECT_EQ(view.state.mbVideoDataCaption, c.audio ? "MB AVI Data" : "MB Video Data");
        EXPECT_EQ(results.AudioBitrate, c.audio ? 0 : 128000);
        // One block holds the whole file: with an index the probe takes it.
        EXPECT_EQ(view.state.modeCaption, c.index ? "idx1" : "avi");
        EXPECT_EQ(results.FramePositions, positions);
        EXPECT_EQ(results.FrameCount, 40u);
        EXPECT_EQ(results.MovieBytes, positions.back() / 8);
        EXPECT_EQ(view.frames, "40");
        EXPECT_TRUE(view.saw("timer"));
    }
}

TEST_F(AviJobTest, AcceptsTwoGiBAndRejectsOneByteMore) {
    const std::string small = movie("small.avi", {}, 3);
    ASSERT_EQ(run(small), TActionThread::Outcome::Analysed);
    const AnalysisResults before = results;

    const int64_t limit = 2'147'483'648LL;
    const std::string big = dir.path("big.avi");
    for (const int64_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        const std::string index = "idx1" + le32(16) + indexRecordBytes("00dc", 4000);
        testing::writeSparseFile(
            big, size,
            {{0, aviHeaderBytes(1)}, {size - static_cast<int64_t>(index.size()), index}});
        if (size == limit) {
            ASSERT_EQ(run(big), TActionThread::Outcome::Analysed);
            EXPECT_EQ(results.FramePositions, std::vector<int64_t>{32000});
            EXPECT_EQ(results.MovieBytes, limit);
            EXPECT_EQ(view.sizeMB, "2048");
            results = before;
            run(small);
        } else {
            ASSERT_EQ(run(big), TActionThread::Outcome::TooBig);
            EXPECT_TRUE(view.saw("message AVI file too big"));
            EXPECT_EQ(results.FramePositions, before.FramePositions);
            EXPECT_EQ(results.FrameCount, before.FrameCount);
            EXPECT_EQ(results.MovieBytes, before.MovieBytes);
            EXPECT_EQ(view.frames, "3");
            EXPECT_TRUE(view.saw("timer"));
        }
    }
}

TEST_F(AviJobTest, CutOrForeignFilesGiveAResultOrAClearMessage) {
    // An AVI of about 2.6 MB with an index at the end, cut at many lengths, and random bytes.
    const std::string whole = movie("whole.avi", {.audioStream = true}, 220);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::mt19937 random(7);
    std::vector<std::string> files;
    for (const size_t length :
         {size_t{0}, size_t{100}, size_t{143}, size_t{144}, size_t{2000}, bytes.size() / 2,
          bytes.size() - 220 * 16 - 4, bytes.size() - 20, bytes.size() - 1})
        files.push_back(bytes.substr(0, length));
    for (const size_t length : {size_t{200}, size_t{5000}, size_t{3'000'000}}) {
        std::string noise(length, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        files.push_back(noise);
    }

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        results = {};
        results.FrameCount = 9;
        results.MovieBytes = 9000;
        results.FramePositions = {1, 2};
        const auto outcome = run(dir.write("cut.avi", files[i]));
        ASSERT_TRUE(outcome == TActionThread::Outcome::Analysed ||
                    outcome == TActionThread::Outcome::Failed);
        EXPECT_TRUE(view.saw("timer"));
        EXPECT_EQ(view.frames, std::to_string(results.FrameCount));
        if (outcome == TActionThread::Outcome::Failed) {
            EXPECT_FALSE(view.failureReason.empty());
            EXPECT_EQ(results.FrameCount, 9u);
            EXPECT_EQ(results.FramePositions, (std::vector<int64_t>{1, 2}));
        } else {
            EXPECT_GE(results.FrameCount, 1u);
            EXPECT_GE(results.FramePositions.size(), results.FrameCount);
        }
    }
}

}  // namespace
}  // namespace splicor
