// Files as people have them, cut by splicor-cli: an MP4 whose subtitle track starts with a long
// empty sample before the video (HandBrake's, ffmpeg's mov_text), an AVI whose header counts a
// frame or two more than its index, and sources named .webm, .m4v and .mov, whose parts keep the
// name. ffmpeg, ffprobe and GStreamer read the parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::TempDir;

std::string quote(const std::string& text) { return "'" + text + "'"; }

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

testing::CommandRun cli(const TempDir& dir, const std::string& arguments) {
    return testing::runCommand(std::string(SPLICOR_CLI) + " " + arguments, dir.path("stderr.txt"));
}

// Every cue's start in milliseconds, as ffmpeg reads the first subtitle stream.
std::vector<int64_t> ffmpegCues(const std::string& path) {
    const std::string srt =
        testing::commandOutput("ffmpeg -v error -i " + quote(path) + " -map 0:s:0 -f srt -");
    std::vector<int64_t> cues;
    const std::regex start(R"((\d+):(\d+):(\d+),(\d+) -->)");
    for (std::sregex_iterator m(srt.begin(), srt.end(), start), end; m != end; ++m)
        cues.push_back(
            ((std::stoll((*m)[1]) * 60 + std::stoll((*m)[2])) * 60 + std::stoll((*m)[3])) * 1000 +
            std::stoll((*m)[4]));
    return cues;
}

// Every cue's start in milliseconds of stream time, as GStreamer's qtdemux hands them out: each
// buffer's time less its segment's start, plus the segment's time.
std::vector<int64_t> gstreamerCues(const std::string& path) {
    const std::string out = testing::commandOutput(
        "timeout 120 gst-launch-1.0 -v filesrc location=" + quote(path) +
        " ! qtdemux name=d d.subtitle_0 ! fakesink silent=false sync=false 2>&1");
    std::vector<int64_t> cues;
    int64_t segmentStart = 0, segmentTime = 0;
    const std::regex segment(R"(start=\(guint64\)(\d+).*time=\(guint64\)(\d+))");
    const std::regex chain(R"(chain .*\((\d+) bytes, dts: [^,]*, pts: (\d+):(\d+):(\d+)\.(\d+))");
    for (const std::string& line : testing::linesOf(out)) {
        std::smatch m;
        if (line.find("GstEventSegment") != std::string::npos &&
            std::regex_search(line, m, segment)) {
            segmentStart = std::stoll(m[1]);
            segmentTime = std::stoll(m[2]);
        } else if (std::regex_search(line, m, chain) && std::stoll(m[1]) > 2) {
            const int64_t pts =
                ((std::stoll(m[2]) * 60 + std::stoll(m[3])) * 60 + std::stoll(m[4])) *
                    1'000'000'000 +
                std::stoll(m[5]);
            cues.push_back(static_cast<int64_t>(
                std::llround(static_cast<double>(pts - segmentStart + segmentTime) / 1e6)));
        }
    }
    return cues;
}

struct SubtitledMovie {
    const char* name;
    const char* needs;       // the program that writes it
    const char* subtitles;   // how the subtitles go in: "handbrake" or ffmpeg's codec options
    const char* videoDelay;  // how much later than the subtitles the video starts
};

// 18 s of H.264 with B-frames and AAC, with four cues, the first at 2 s: the subtitle track's
// first sample is an empty one of 2 s. The video is then remuxed to start a little later than
// the subtitles, as in HandBrake's movies with audio that starts early. The last cue is long:
// GStreamer skips a track whose media lasts under a fifth of the movie ("preview image").
std::string subtitledMovie(const TempDir& dir, const SubtitledMovie& movieCase) {
    writeText(dir.path("subs.srt"),
              "1\n00:00:02,000 --> 00:00:03,500\nFirst\n\n2\n00:00:05,250 --> 00:00:06,000\n"
              "Second\n\n3\n00:00:09,120 --> 00:00:10,480\nThird\n\n4\n00:00:14,040 --> "
              "00:00:17,500\nFourth\n");
    const std::string plain = dir.path("plain.mp4");
    const std::string subtitled = dir.path("subtitled.mp4");
    const std::string movie = dir.path(std::string(movieCase.name) + ".mp4");
    std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
        "sine=f=440:r=48000 -t 18 -c:v libx264 -preset veryfast -bf 2 -g 50 -c:a aac " +
        quote(plain) + " && ";
    if (std::string(movieCase.subtitles) == "handbrake")
        command += "HandBrakeCLI -i " + quote(plain) + " -o " + quote(subtitled) + " --srt-file " +
                   quote(dir.path("subs.srt")) +
                   " -e x264 --encoder-preset veryfast -q 30 -E copy:aac -x keyint=50 >" +
                   quote(dir.path("handbrake.txt")) + " 2>&1";
    else
        command += "ffmpeg -v error -nostdin -y -i " + quote(plain) + " -i " +
                   quote(dir.path("subs.srt")) + " -map 0 -map 1 -c:v copy -c:a copy " +
                   movieCase.subtitles + " " + quote(subtitled);
    command += " && ffmpeg -v error -nostdin -y -i " + quote(subtitled) + " -itsoffset " +
               movieCase.videoDelay + " -i " + quote(subtitled) +
               " -map 1:v -map 0:a -map 0:s -c copy " + quote(movie);
    return testing::runCommand(command, dir.path("make.txt")).exitCode == 0 ? movie : "";
}

class SubtitleCues : public ::testing::TestWithParam<SubtitledMovie> {};

// Each part's cues, read by ffmpeg and by GStreamer, are the source's shifted by the part's
// start (where its first frame shows in the source), to the millisecond: libavformat read part 1
// of such a movie 2 s early once, from an edit into the empty first sample.
TEST_P(SubtitleCues, EachPartShowsTheSourcesCuesShiftedByItsStart) {
    if (!testing::haveFfmpeg() || !have("gst-launch-1.0") || !have(GetParam().needs))
        GTEST_SKIP() << "ffmpeg, gst-launch-1.0 and " << GetParam().needs << " are needed";
    TempDir dir;
    const std::string movie = subtitledMovie(dir, GetParam());
    ASSERT_FALSE(movie.empty()) << testing::fileBytes(dir.path("make.txt"));
    const std::vector<int64_t> sourceCues = ffmpegCues(movie);
    ASSERT_EQ(sourceCues, (std::vector<int64_t>{2000, 5250, 9120, 14040}));
    const std::string videoStart = testing::commandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 " +
        quote(movie));
    const auto videoStartMs = static_cast<int64_t>(std::llround(std::stod(videoStart) * 1000));
    ASSERT_GT(videoStartMs, 0);

    const testing::CommandRun run = cli(dir, "--json --parts 3 --write " + quote(movie));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    const auto& parts = json["parts"];
    ASSERT_EQ(parts.size(), 3u);
    std::vector<int64_t> starts;
    for (const auto& time : json["key_frame_cut_times"])
        starts.push_back(videoStartMs + std::llround(time.get<double>() * 1000));
    starts.insert(starts.begin(), videoStartMs);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string path = parts[i]["file"];
        SCOPED_TRACE(path);
        EXPECT_EQ(parts[i]["bytes"], parts[i]["predicted_bytes"]);
        std::vector<int64_t> expected;
        for (const int64_t cue : sourceCues)
            if (cue >= starts[i] && (i + 1 == starts.size() || cue < starts[i + 1]))
                expected.push_back(cue - starts[i]);
        for (const auto& [reader, cues] :
             {std::pair{"ffmpeg", ffmpegCues(path)}, std::pair{"GStreamer", gstreamerCues(path)}}) {
            SCOPED_TRACE(reader);
            ASSERT_EQ(cues.size(), expected.size());
            for (size_t c = 0; c < cues.size(); ++c) EXPECT_NEAR(cues[c], expected[c], 1);
        }
        EXPECT_EQ(testing::discovererComplaints(path), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SubtitleCues,
    ::testing::Values(SubtitledMovie{"handbrake", "HandBrakeCLI", "handbrake", "0.021"},
                      SubtitledMovie{"movtext", "ffmpeg", "-c:s mov_text", "0.5"}),
    [](const ::testing::TestParamInfo<SubtitledMovie>& info) { return info.param.name; });

// The offsets of the frame counts in a RIFF AVI: avih's dwTotalFrames, the video strh's dwLength
// and OpenDML's dmlh dwTotalFrames.
std::vector<size_t> frameCountOffsets(const std::string& bytes) {
    std::vector<size_t> offsets;
    const size_t avih = bytes.find("avih");
    const size_t strh = bytes.find("strh");
    const size_t dmlh = bytes.find("dmlh");
    if (avih != std::string::npos) offsets.push_back(avih + 8 + 16);
    if (strh != std::string::npos && bytes.compare(strh + 8, 4, "vids") == 0)
        offsets.push_back(strh + 8 + 32);
    if (dmlh != std::string::npos) offsets.push_back(dmlh + 8);
    return offsets;
}

void addToCount(std::string& bytes, size_t at, uint32_t more) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    value += more;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// ffmpeg's AVI (an OpenDML one: indx, ix00 and idx1) with its header's counts raised: a few
// frames more than the index lists is a writer's miscount, read with a note on standard error
// and cut by the index's frames; more is a file cut short, refused as before.
TEST(AviHeaderCount, AFewFramesMoreThanTheIndexAreANoteMoreAreTruncation) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    TempDir dir;
    const std::string made = dir.path("made.avi");
    ASSERT_EQ(testing::runCommand(
                  "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi "
                  "-i sine=f=440:r=44100 -t 12 -c:v mpeg4 -vtag XVID -g 25 -c:a libmp3lame " +
                      quote(made),
                  dir.path("make.txt"))
                  .exitCode,
              0);
    const std::string original = testing::fileBytes(made);
    ASSERT_EQ(frameCountOffsets(original).size(), 3u);
    // As written, the header counts what the index numbers (ffmpeg's counts a frame it drops).
    const testing::CommandRun plain = cli(dir, "--json --reader lavf " + quote(made));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const int64_t base = nlohmann::json::parse(plain.out)["frame_count"];
    const auto countPackets = [](const std::string& path) {
        return std::stoll(testing::commandOutput(
            "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
            "stream=nb_read_packets -of csv=p=0 " +
            quote(path)));
    };
    const int64_t packets = countPackets(made);
    for (const uint32_t more : {1u, 3u, 4u}) {
        SCOPED_TRACE(more);
        std::string bytes = original;
        for (const size_t at : frameCountOffsets(bytes)) addToCount(bytes, at, more);
        const std::string movie = dir.path("ahead" + std::to_string(more) + ".avi");
        writeText(movie, bytes);
        const testing::CommandRun run =
            cli(dir, "--json --reader lavf --parts 2 --write --output-dir " + quote(dir.path("")) +
                         " " + quote(movie));
        if (more > 3) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_NE(
                run.err.find("truncated: the header announces " + std::to_string(base + more) +
                             " frames, " + std::to_string(base) + " found"),
                std::string::npos)
                << run.err;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("note: the header announces " + std::to_string(base + more) +
                               " frames, " + std::to_string(more) + " more than the " +
                               std::to_string(base) + " its index lists; the index counts"),
                  std::string::npos)
            << run.err;
        const auto json = nlohmann::json::parse(run.out);
        EXPECT_EQ(json["frame_count"], base);
        ASSERT_EQ(json["parts"].size(), 2u);
        int64_t frames = 0;
        for (const auto& part : json["parts"]) {
            const std::string path = part["file"];
            EXPECT_EQ(part["bytes"], part["predicted_bytes"]) << path;
            EXPECT_EQ(
                testing::commandOutput("ffmpeg -v error -i " + quote(path) + " -f null - 2>&1"), "")
                << path;
            frames += countPackets(path);
        }
        EXPECT_EQ(frames, packets);
    }
}

struct NamedSource {
    const char* extension;
    const char* options;  // ffmpeg's
    const char* docType;  // Matroska's, "" for others
};

class PartNames : public ::testing::TestWithParam<NamedSource> {};

// Parts are named as the source is, and hold the same container: a WebM's DocType stays "webm".
TEST_P(PartNames, PartsKeepTheSourcesExtension) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    const NamedSource& named = GetParam();
    TempDir dir;
    const std::string movie = dir.path(std::string("movie.") + named.extension);
    ASSERT_EQ(testing::runCommand(
                  "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
                  "-i sine=f=440:r=48000 -t 8 -g 25 " +
                      std::string(named.options) + " " + quote(movie),
                  dir.path("make.txt"))
                  .exitCode,
              0);
    const testing::CommandRun run = cli(dir, "--json --parts 2 --write " + quote(movie));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    ASSERT_EQ(json["parts"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string path = json["parts"][i]["file"];
        EXPECT_EQ(path, dir.path("movie.part" + std::to_string(i + 1) + "." + named.extension));
        EXPECT_EQ(json["parts"][i]["bytes"], json["parts"][i]["predicted_bytes"]) << path;
        EXPECT_EQ(testing::commandOutput("ffmpeg -v error -i " + quote(path) + " -f null - 2>&1"),
                  "")
            << path;
        if (*named.docType) {
            // DocType (0x4282), 4 or 8 bytes long, in the EBML header.
            const std::string head = testing::fileBytes(path).substr(0, 64);
            EXPECT_NE(
                head.find(std::string("\x42\x82") +
                          static_cast<char>(0x80 | std::strlen(named.docType)) + named.docType),
                std::string::npos)
                << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, PartNames,
    ::testing::Values(
        NamedSource{"webm", "-c:v libvpx -deadline realtime -cpu-used 8 -b:v 300k -c:a libopus",
                    "webm"},
        NamedSource{"m4v", "-c:v libx264 -preset veryfast -c:a aac -f mp4", ""},
        NamedSource{"mov", "-c:v libx264 -preset veryfast -c:a aac -f mov", ""},
        NamedSource{"MP4", "-c:v libx264 -preset veryfast -c:a aac -f mp4", ""}),
    [](const ::testing::TestParamInfo<NamedSource>& info) {
        return std::string(info.param.extension) + "_" + std::to_string(info.index);
    });

}  // namespace
}  // namespace splicor
