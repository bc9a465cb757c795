// Tests of whole jobs on AVI files: header probes, captions, the size limit, and files that
// are cut short or are no AVI at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "support/AviWriter.h"
#include "support/RecordingListener.h"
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
        job = std::make_unique<testing::JobRun>();
        testing::runJob(path, *job);
        return job->outcome;
    }
    const Analysis& analysis() const { return job->analysis(); }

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
    std::unique_ptr<testing::JobRun> job;
    std::vector<int64_t> positions;
};

TEST_F(AviJobTest, ReadsFrameRateAudioAndPositions) {
    struct Case {
        uint32_t micros;
        bool audio;
        bool index;
        double rate;
    };
    for (const Case c : {Case{40000, false, true, 25}, Case{41708, true, true, 23.976},
                         Case{33367, true, false, 29.97}}) {
        SCOPED_TRACE(c.rate);
        positions.clear();
        const auto path =
            movie("clip.avi", {.microsPerFrame = c.micros, .audioStream = c.audio}, 40, c.index);
        ASSERT_EQ(run(path), TActionThread::Outcome::Analysed);
        EXPECT_EQ(analysis().FrameRate, c.rate);
        EXPECT_EQ(analysis().audioInFile, c.audio);
        // One block holds the whole file: with an index the probe takes it.
        EXPECT_EQ(analysis().mode, c.index ? InputMode::aviIndex : InputMode::aviScan);
        EXPECT_EQ(job->listener.lastMode, modeText(analysis().mode));
        EXPECT_EQ(analysis().FramePositions, positions);
        EXPECT_EQ(analysis().FrameCount, 40u);
        EXPECT_EQ(analysis().MovieBytes, positions.back() / 8);
        EXPECT_EQ(job->listener.calls.back(), "finished");
    }
}

TEST_F(AviJobTest, AcceptsTwoGiBAndRejectsOneByteMore) {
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
            EXPECT_EQ(analysis().FramePositions, std::vector<int64_t>{32000});
            EXPECT_EQ(analysis().MovieBytes, limit);
        } else {
            ASSERT_EQ(run(big), TActionThread::Outcome::TooBig);
            EXPECT_FALSE(job->result().analysis);
            EXPECT_EQ(job->listener.calls, std::vector<std::string>{"finished"});
        }
    }
}

TEST_F(AviJobTest, CutOrForeignFilesGiveTheirResultOrAClearReason) {
    // An AVI of about 2.6 MB with an index at the end, cut at many lengths, and random bytes.
    const std::string whole = movie("whole.avi", {.audioStream = true}, 220);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t indexBytes = 8 + 440 * 16;  // a video and an audio record per frame
    std::mt19937 random(7);
    auto noise = [&random](size_t length) {
        std::string n(length, '\0');
        for (char& c : n) c = static_cast<char>(random());
        return n;
    };
    struct Case {
        const char* name;
        std::string file;
        const char* mode;    // of the result, or null for a failure
        const char* reason;  // part of the failure's reason
    };
    const Case cases[] = {
        {"empty", "", nullptr, "AVI header: 144 bytes expected at byte 0, 0 found"},
        {"100 bytes", bytes.substr(0, 100), nullptr, "144 bytes expected at byte 0, 100 found"},
        {"143 bytes", bytes.substr(0, 143), nullptr, "144 bytes expected at byte 0, 143 found"},
        {"the header only", bytes.substr(0, 144), nullptr,
         "220 expected (the frame count at byte 140), 0 found"},
        {"a few chunks", bytes.substr(0, 2000), nullptr, "220 expected"},
        {"half the chunks", bytes.substr(0, bytes.size() / 2), nullptr, "220 expected"},
        // All chunks, and half an index: too few video records, so the scan's positions count.
        {"half the index", bytes.substr(0, bytes.size() - indexBytes / 2), "avi", ""},
        // The last record cut: an audio record, so every video record is there.
        {"the last record cut", bytes.substr(0, bytes.size() - 8), "idx1", ""},
        {"the last byte cut", bytes.substr(0, bytes.size() - 1), "idx1", ""},
        {"200 random bytes", noise(200), nullptr, "expected (the frame count at byte 140)"},
        {"5000 random bytes", noise(5000), nullptr, "expected (the frame count at byte 140)"},
        {"3 MB of random bytes", noise(3'000'000), nullptr,
         "expected (the frame count at byte 140)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(dir.write("cut.avi", c.file));
        EXPECT_EQ(job->listener.calls.back(), "finished");
        if (!c.mode) {
            ASSERT_EQ(outcome, TActionThread::Outcome::Failed);
            EXPECT_FALSE(job->result().analysis);
            EXPECT_NE(job->result().reason.find(c.reason), std::string::npos)
                << job->result().reason;
        } else {
            ASSERT_EQ(outcome, TActionThread::Outcome::Analysed) << job->result().reason;
            EXPECT_EQ(modeText(analysis().mode), c.mode);
            EXPECT_EQ(analysis().FrameCount, 220u);
            EXPECT_EQ(analysis().FramePositions, positions);
        }
    }
}

}  // namespace
}  // namespace splicor
