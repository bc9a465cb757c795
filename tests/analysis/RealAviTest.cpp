// AVI files written by ffmpeg, read by Splicor and checked against what ffprobe reports for
// the same file: video packet positions and count, frame rate, audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "analysis/AviFormat.h"
#include "analysis/InputFile.h"
#include "support/Commands.h"
#include "support/RecordingListener.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

std::string output(const std::string& command) { return testing::commandOutput(command); }
using testing::fileBytes;
using testing::haveFfmpeg;

std::vector<int64_t> numbers(const std::string& text) {
    std::vector<int64_t> values;
    std::istringstream in(text);
    for (int64_t v = 0; in >> v;) values.push_back(v);
    return values;
}

struct Clip {
    const char* name;
    const char* rate;
    bool audio;
    const char* size;   // of the test picture
    const char* noise;  // noise filter options, or empty: noise makes the frames large
    int seconds;
    const char* expectedMode;
};

// ctest lists each case by its name.
void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

// The lines of ffprobe's output.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

class RealAviTest : public ::testing::TestWithParam<Clip> {};

TEST_P(RealAviTest, AgreesWithFfprobe) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed (./test.sh installs them)";
    const Clip clip = GetParam();
    testing::TempDir dir;
    std::string path = dir.path(std::string(clip.name) + ".avi");
    std::ostringstream command;
    command << "ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc=size=" << clip.size
            << ":rate=" << clip.rate
            << (*clip.noise ? std::string(",noise=") + clip.noise : std::string()) << "'";
    if (clip.audio) command << " -f lavfi -i sine=frequency=440:sample_rate=44100";
    command << " -t " << clip.seconds << " -c:v mpeg4 -vtag XVID -q:v 2";
    if (clip.audio) command << " -c:a libmp3lame -b:a 128k";
    command << " '" << path << "'";
    ASSERT_EQ(std::system(command.str().c_str()), 0) << command.str();

    std::string bytes = fileBytes(path);
    const std::string indexedPath = path;
    const size_t movi = bytes.find("movi");
    ASSERT_NE(movi, std::string::npos);
    if (std::string(clip.expectedMode) == "avi") {
        // Without its index the file must be scanned: hide the identifier.
        const size_t index = bytes.rfind("idx1");
        ASSERT_NE(index, std::string::npos);
        bytes.replace(index, 4, "JUNK");
        path = dir.write(std::string(clip.name) + "-noindex.avi", bytes);
    }

    testing::JobRun job;
    testing::runJob(path, job);
    ASSERT_EQ(job.outcome, TActionThread::Outcome::Analysed) << job.result().reason;
    const Analysis& results = job.analysis();
    EXPECT_EQ(modeText(results.mode), clip.expectedMode);

    const std::string probe = "ffprobe -v error -select_streams v:0 ";
    const auto packets =
        numbers(output(probe + "-show_entries packet=pos -of csv=p=0 '" + path + "'"));
    const auto packetFlags =
        lines(output(probe + "-show_entries packet=flags -of csv=p=0 '" + indexedPath + "'"));
    ASSERT_EQ(packetFlags.size(), packets.size());
    const auto headerFrames =
        numbers(output(probe + "-show_entries stream=nb_frames -of csv=p=0 '" + path + "'"));
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(headerFrames.size(), 1u);
    EXPECT_EQ(results.FrameCount, static_cast<uint64_t>(headerFrames[0]));
    EXPECT_EQ(results.FramePositions.size(), results.FrameCount);

    // ffprobe gives the position of a packet's data, 8 bytes behind its "00dc"; an index
    // counts from "movi", the scan from the file start. ffprobe leaves out the empty chunks
    // that ffmpeg writes for a frame without data, so those are matched by their size field.
    // The scan also counts the "00dc" that ffmpeg's header names in its stream index, and
    // then misses as many chunks at the end.
    const bool scanned = std::string(clip.expectedMode) == "avi";
    const int64_t base = scanned ? 8 : static_cast<int64_t>(movi) + 8;
    // The key frames, of an index's flags or of the scanned VOPs, are the frames whose packets
    // ffprobe flags "K" in the file with its index (the encoder's own flags).
    ASSERT_TRUE(results.keyFrames);
    const auto& keyFrames = *results.keyFrames;
    auto isKey = [&](uint32_t frame) {
        return std::binary_search(keyFrames.begin(), keyFrames.end(), frame);
    };
    size_t next = 0;
    size_t inHeader = 0;
    for (uint32_t frame = 0; frame < results.FramePositions.size(); ++frame) {
        const int64_t bits = results.FramePositions[frame];
        ASSERT_EQ(bits % 8, 0);
        const int64_t data = bits / 8 + base;
        if (scanned && data < static_cast<int64_t>(movi)) {
            ++inHeader;
            EXPECT_FALSE(isKey(frame)) << "a header's \"00dc\" as frame " << frame;
            continue;
        }
        if (next < packets.size() && packets[next] == data) {
            EXPECT_EQ(isKey(frame), packetFlags[next].find('K') != std::string::npos)
                << "frame " << frame;
            ++next;
            continue;
        }
        EXPECT_FALSE(isKey(frame)) << "an empty chunk as frame " << frame;
        ASSERT_TRUE(data >= 8 && data <= static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(bytes.substr(static_cast<size_t>(data - 8), 4), "00dc") << "at " << data - 8;
        EXPECT_EQ(avi::le32(reinterpret_cast<const unsigned char*>(bytes.data()) + data - 4),
                  0u)
            << "a chunk with data that ffprobe does not list, at " << data - 8;
    }
    EXPECT_LE(packets.size() - next, inHeader) << "packets of ffprobe that Splicor does not have";
    EXPECT_LE(inHeader, 1u);
    EXPECT_EQ(results.MovieBytes,
              clip.expectedMode == std::string("idx1") && bytes.size() > 20'000'010
                  ? static_cast<int64_t>(bytes.size())
                  : results.FramePositions.back() / 8);

    const std::string rate =
        output(probe + "-show_entries stream=r_frame_rate -of csv=p=0 '" + path + "'");
    const auto slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos);
    const double fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    ASSERT_TRUE(results.FrameRate);
    EXPECT_NEAR(*results.FrameRate, std::round(fps * 1000) / 1000, 1e-9);

    const bool ffprobeAudio =
        !output("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" +
                path + "'")
             .empty();
    EXPECT_EQ(results.audioInFile, ffprobeAudio);
    EXPECT_EQ(ffprobeAudio, clip.audio);
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealAviTest,
    ::testing::Values(Clip{"video25", "25", false, "320x240", "", 3, "idx1"},
                      Clip{"mp3ntsc", "24000/1001", true, "320x240", "", 3, "idx1"},
                      Clip{"scanned", "25", true, "640x480", "alls=30:allf=t+u", 4, "avi"},
                      Clip{"large", "25", true, "640x480", "alls=50:allf=t+u", 12, "idx1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace splicor
