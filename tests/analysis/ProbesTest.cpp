// Tests of the AVI header probes, the reader choice by name and the job's life on its thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/AviWriter.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::RecordingListener;
using testing::TempDir;

// Each frame-rate case differs only in the microsecond value handed to the test header writer.
std::string headerWithFrameDuration(uint32_t micros) { return testing::aviHeaderBytes(1, micros); }

TEST(AviProbes, FrameRateKeepsThreeDecimals) {
    TempDir dir;
    // The rate is 1,000,000 divided by the microseconds, kept to three decimals: 41708 gives
    // 23.9762… and so 23.976, and 33367 gives 29.9697… and so 29.97.
    const std::pair<uint32_t, double> cases[] = {{40000, 25},     {41708, 23.976}, {33367, 29.97},
                                                 {41667, 24},     {40040, 24.975}, {1, 1000000},
                                                 {4294967295u, 0}};  // over 2000 s a frame: the
                                                                     // rate rounds to 0
    for (const auto& [micros, rate] : cases)
        EXPECT_EQ(ReadAviFrameRate(dir.write("a.avi", headerWithFrameDuration(micros))), rate)
            << micros;
    // A zero duration, a file too short for the header and a missing file each throw rather than
    // return a rate.
    EXPECT_THROW(ReadAviFrameRate(dir.write("zero.avi", headerWithFrameDuration(0))),
                 AnalysisError);
    EXPECT_THROW(ReadAviFrameRate(dir.write("short.avi", std::string(143, 'x'))), AnalysisError);
    EXPECT_THROW(ReadAviFrameRate(dir.path("missing.avi")), AnalysisError);
}

TEST(AviProbes, AudioIsAnyLowerCaseAudsInTheFirst5000Bytes) {
    TempDir dir;
    const auto withAt = [](size_t offset, const char* word) {
        std::string bytes(6000, 'x');
        bytes.replace(offset, 4, word);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool noAudio;
    };
    // A word at 4996 fills bytes 4996 to 4999, the last of the first 5000; at 4997 it reaches past
    // them, and the match is case-sensitive.
    const Case cases[] = {
        {"auds at 200", withAt(200, "auds"), false},
        {"auds at 4996", withAt(4996, "auds"), false},
        {"auds at 4997", withAt(4997, "auds"), true},
        {"AUDS in capitals", withAt(200, "AUDS"), true},
        {"three bytes", "aud", true},
        {"empty", "", true},
        {"exactly auds", "auds", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasNoAudioStream(dir.write("f.avi", c.bytes)), c.noAudio) << c.name;
}

TEST(AviProbes, SizesComeFromTheDirectoryAndMissingFilesHaveNone) {
    TempDir dir;
    EXPECT_EQ(GetFileSize64(dir.write("f", std::string(1234, 'x'))), 1234);
    EXPECT_EQ(GetFileSize64(dir.path("missing")), 0);
    // dir.path("") names the temp folder itself, which reports size 0 like a missing file.
    EXPECT_EQ(GetFileSize64(dir.path("")), 0);
}

TEST(AviProbes, UpperCaseTouchesAsciiLettersOnly) {
    EXPECT_EQ(UpperCaseText("movie.avi"), "MOVIE.AVI");
    // The two bytes of a UTF-8 ä pass through unchanged, while the ASCII letters are raised.
    EXPECT_EQ(UpperCaseText("\xc3\xa4vi.Log-1"), "\xc3\xa4VI.LOG-1");
}

TEST(AnalysisJob, TheLastThreeLettersChooseTheReader) {
    TempDir dir;
    // 143 bytes: too short for the AVI header probe, and a log without a line 2; each branch
    // fails in its own words.
    const std::string bytes(143, 'x');
    // The reader is picked by the last three letters in any case, so film.xavi and a bare avi take
    // the AVI branch, while a name without them takes the log reader.
    const std::pair<const char*, bool> names[] = {
        {"film.avi", true},  {"FILM.AVI", true},  {"film.Avi", true}, {"film.xavi", true},
        {"film.log", false}, {"film.txt", false}, {"film", false},    {"avi", true}};
    for (const auto& [name, avi] : names) {
        testing::JobRun run;
        testing::runJob(dir.write(name, bytes), run);
        EXPECT_EQ(run.outcome, TActionThread::Outcome::Failed) << name;
        EXPECT_EQ(run.result().reason.find("AVI header") != std::string::npos, avi)
            << name << ": " << run.result().reason;
    }
}

TEST(AnalysisJob, NoSuchFileReadsNothingSaysWhyAndStillCompletes) {
    TempDir dir;
    const std::string closed = dir.path("closed");
    // The log sits in a folder whose permissions are then cleared, so opening it fails for lack of
    // access rather than absence.
    std::filesystem::create_directory(closed);
    const std::string inClosed = dir.write("closed/divx.log", "x");
    ::chmod(closed.c_str(), 0);
    const bool enforced = ::geteuid() != 0;  // root enters any folder
    struct Case {
        std::string path;
        std::string reason;
    };
    // The temp folder itself, an empty path, a device and a path under a missing folder each end
    // as NoSuchFile, each with its own reason.
    const Case cases[] = {
        {dir.path("missing.log"), "no such file"},
        {dir.path(""), "is a directory"},
        {std::string(), "no such file"},
        {"/dev/null", "not a regular file"},
        {dir.path("missing/divx.log"), "no such file"},
    };
    for (const Case& c : cases) {
        testing::JobRun run;
        testing::runJob(c.path, run);
        EXPECT_EQ(run.outcome, TActionThread::Outcome::NoSuchFile) << c.path;
        EXPECT_EQ(run.result().reason, c.reason) << c.path;
        // The listener gets nothing before the single finished call, because no reading happens.
        EXPECT_EQ(run.listener.calls, std::vector<std::string>{"finished"}) << c.path;
    }
    if (enforced) {
        testing::JobRun run;
        testing::runJob(inClosed, run);
        EXPECT_EQ(run.result().reason, "permission denied");
    }
    ::chmod(closed.c_str(), 0700);
}

TEST(AnalysisJob, RunsOnItsOwnThreadAndStopsWhenAsked) {
    TempDir dir;
    // Four lines come before 400,000 frame lines; the second line states the frame count that the
    // first run checks.
    std::string log = "header\r\nnframes 400000\r\nw\r\nf\r\nq\r\n";
    for (int i = 0; i < 400000; ++i) log += "0\tP\t3\t8000\t1\t2\r\n";
    const std::string path = dir.write("big.log", log);

    {
        RecordingListener listener;
        TActionThread job(path, listener);
        job.start();
        job.wait();
        EXPECT_EQ(job.outcome(), TActionThread::Outcome::Analysed);
        ASSERT_TRUE(listener.result.analysis);
        EXPECT_EQ(listener.result.analysis->FrameCount, 400000u);
        EXPECT_EQ(listener.calls.back(), "finished");
    }
    RecordingListener stopped;
    TActionThread job(path, stopped);
    // A stop asked for before start is kept: the job then ends Stopped and never reports finished.
    job.requestStop();
    job.start();
    job.wait();
    EXPECT_EQ(job.outcome(), TActionThread::Outcome::Stopped);
    EXPECT_FALSE(stopped.saw("finished"));
}

}  // namespace
}  // namespace splicor
