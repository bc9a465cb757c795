// AVI parts that other players read as they read the source: movies made in the run by
// mencoder, GStreamer's avimux and ffmpeg are cut by splicor-cli, and each part is played by
// GStreamer (libav's decoder errors) and MPlayer, taken by gst-discoverer-1.0, and checked packet
// by packet with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "media/MediaClips.h"
#include "support/Commands.h"
#include "support/TempDir.h"

namespace splicor {
namespace {

using testing::commandOutput;
using testing::TempDir;

bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Frames of noise (so that parts run past the megabyte where the copy aligns its chunks to the
// source's pages), 3 s at 25 fps unless asked otherwise, with a tone: the input every writer
// encodes.
std::string rawInput(const TempDir& dir, int seconds = 3) {
    const std::string path = dir.path("raw.avi");
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i "
        "'testsrc=size=320x240:rate=25,noise=alls=60:allf=t' -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t " +
        std::to_string(seconds) +
        " -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le "
        "'" +
        path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

struct Writer {
    const char* name;
    const char* needs;  // the tool, or "" for none beyond ffmpeg
    // The command with RAW for the input and OUT for the movie.
    const char* command;
    // Its video chunks are other than "00dc" ("00db", or another stream's), which the AVI
    // readers leave to libavformat.
    bool libavReads = false;
};

std::string xvidOrLavcWithBFrames() {
    static const std::string command =
        commandOutput("mencoder -ovc help 2>/dev/null").find("xvid") != std::string::npos
            ? "mencoder RAW -really-quiet -ovc xvid -xvidencopts "
              "fixed_quant=2:max_key_interval=25:max_bframes=2:packed -oac mp3lame -lameopts "
              "cbr:br=128 -of avi -o OUT"
            : "mencoder RAW -really-quiet -ovc lavc -lavcopts "
              "vcodec=mpeg4:vqscale=2:keyint=25:vmax_b_frames=2 -oac mp3lame -lameopts "
              "cbr:br=128 -of avi -o OUT";
    return command;
}

const std::vector<Writer>& writers() {
    static const std::vector<Writer> table = {
        {"mencoder_lavc", "mencoder",
         "mencoder RAW -really-quiet -ovc lavc -lavcopts vcodec=mpeg4:vqscale=2:keyint=25 "
         "-oac mp3lame -lameopts cbr:br=128 -of avi -o OUT"},
        {"mencoder_bframes", "mencoder", nullptr},
        {"mencoder_video_only", "mencoder",
         "mencoder RAW -really-quiet -nosound -ovc lavc -lavcopts "
         "vcodec=mpeg4:vqscale=2:keyint=25 -of avi -o OUT"},
        {"avimux", "gst-launch-1.0",
         "gst-launch-1.0 -q filesrc location=RAW ! decodebin name=d d. ! queue ! videoconvert ! "
         "avenc_mpeg4 pass=quant quantizer=2 gop-size=25 ! queue ! avimux name=m ! filesink "
         "location=OUT d. ! queue ! audioconvert ! lamemp3enc ! queue ! m.",
         true},
        {"ffmpeg_mpeg4", "",
         "ffmpeg -v error -nostdin -i RAW -c:v mpeg4 -q:v 2 -g 25 -c:a libmp3lame -b:a 128k OUT"},
        {"ffmpeg_video_second", "",
         "ffmpeg -v error -nostdin -i RAW -map 0:a -map 0:v -c:v mpeg4 -q:v 2 -g 25 -c:a "
         "libmp3lame -b:a 128k OUT",
         true},
        {"ffmpeg_libxvid", "",
         "ffmpeg -v error -nostdin -i RAW -c:v libxvid -q:v 2 -g 25 -c:a libmp3lame -b:a 128k "
         "OUT"},
    };
    return table;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with), at += with.size();
    return text;
}

// The lines in which GStreamer's libav decoders report an error while the file plays.
std::string gstreamerErrors(const std::string& path) {
    const std::string log = commandOutput(
        "GST_DEBUG=libav:1 GST_DEBUG_NO_COLOR=1 timeout 120 gst-launch-1.0 playbin uri='file://" +
        path + "' video-sink=fakesink audio-sink=fakesink 2>&1; echo exit $?");
    std::string errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("ERROR") != std::string::npos) errors += line + "\n";
    // A pipeline that hangs or fails counts as an error too.
    return log.find("exit 0") == std::string::npos ? errors + log : errors;
}

// The lines in which MPlayer's demuxer or decoders complain.
std::string mplayerErrors(const std::string& path) {
    const std::string log = commandOutput(
        "timeout 120 mplayer -nolirc -noconfig all -benchmark -vo null -ao pcm:fast:file=/dev/null "
        "'" +
        path + "' 2>&1");
    std::string errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* word : {"error", "concealing", "mismatch"})
            if (lower.find(word) != std::string::npos) {
                errors += line + "\n";
                break;
            }
    }
    return errors;
}

// What this machine lacks to run the writer ("" when nothing).
std::string whatTheWriterLacks(const Writer& writer) {
    if (*writer.needs && !have(writer.needs)) return std::string(writer.needs) + " is needed";
    if (std::string(writer.name) == "ffmpeg_libxvid" &&
        commandOutput("ffmpeg -hide_banner -encoders 2>/dev/null").find("libxvid") ==
            std::string::npos)
        return "ffmpeg has no libxvid";
    return "";
}

class AviPlayersTest : public ::testing::TestWithParam<Writer> {};

TEST_P(AviPlayersTest, PartsPlayAsCleanAsTheSource) {
    const Writer& writer = GetParam();
    if (!testing::haveFfmpeg() || !have("gst-launch-1.0") || !have("mplayer"))
        GTEST_SKIP() << "ffmpeg, GStreamer and MPlayer are needed";
    if (const std::string missing = whatTheWriterLacks(writer); !missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    const std::string raw = rawInput(dir);
    ASSERT_FALSE(raw.empty());
    const std::string source = dir.path(std::string(writer.name) + ".avi");
    const std::string command = writer.command ? writer.command : xvidOrLavcWithBFrames();
    ASSERT_EQ(std::system(replaced(replaced(command, "RAW", raw), "OUT", source).c_str()), 0);
    std::filesystem::remove(raw);

    const testing::CommandRun run =
        testing::runCommand(std::string(SPLICOR_CLI) + " --parts 2 --write --json '" + source + "'",
                            dir.path("stderr.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    ASSERT_EQ(report["parts"].size(), 2u) << run.out;
    const testing::PacketHashes whole = testing::packetHashes(source);
    // Video chunks the AVI readers do not know libavformat reads for them (the others are
    // theirs, counted as they count).
    if (writer.libavReads) {
        EXPECT_EQ(report["mode"], "avi (libavformat)");
        // ffprobe leaves out the empty drop chunks that count as frames (ffmpeg writes one
        // when its audio comes first).
        EXPECT_GE(report["frame_count"].get<int64_t>(), whole.videoPackets);
        EXPECT_LE(report["frame_count"].get<int64_t>(), whole.videoPackets + 1);
    }

    // The players must read the source cleanly for the parts to be held to it.
    ASSERT_EQ(gstreamerErrors(source), "");
    ASSERT_EQ(mplayerErrors(source), "");
    ASSERT_EQ(testing::discovererComplaints(source), "");
    std::map<int, std::vector<std::string>> joined;
    for (const auto& part : report["parts"]) {
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        EXPECT_EQ(gstreamerErrors(path), "");
        EXPECT_EQ(mplayerErrors(path), "");
        EXPECT_EQ(testing::discovererComplaints(path), "");
        const testing::PacketHashes own = testing::packetHashes(path);
        EXPECT_TRUE(own.startsOnKey);
        for (const auto& [stream, hashes] : own.hashes)
            joined[stream].insert(joined[stream].end(), hashes.begin(), hashes.end());
    }
    EXPECT_EQ(joined, whole.hashes);
}

INSTANTIATE_TEST_SUITE_P(Writers, AviPlayersTest, ::testing::ValuesIn(writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return std::string(info.param.name);
                         });

class AviPartSizeTest : public ::testing::TestWithParam<Writer> {};

// With --part-size a third of the movie, every part is at most the size asked (any amount below
// is allowed) and exactly the size predicted for it: those the copy writes, whether the AVI
// readers or libavformat (avimux's "00db" chunks) read the movie, and those libavformat's muxer
// writes when the copy declines the movie (its idx1 renamed), by that muxer's layout.
TEST_P(AviPartSizeTest, EveryPartIsItsPredictedSizeAndNoneAboveTheSizeAsked) {
    const Writer& writer = GetParam();
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    if (const std::string missing = whatTheWriterLacks(writer); !missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    // 10 key frames, so that a third of the movie holds several of them.
    const std::string raw = rawInput(dir, 10);
    ASSERT_FALSE(raw.empty());
    const std::string source = dir.path(std::string(writer.name) + ".avi");
    const std::string command = writer.command ? writer.command : xvidOrLavcWithBFrames();
    ASSERT_EQ(std::system(replaced(replaced(command, "RAW", raw), "OUT", source).c_str()), 0);
    std::filesystem::remove(raw);

    const int64_t partSize = static_cast<int64_t>(std::filesystem::file_size(source)) / 3;
    std::string unindexed = testing::fileBytes(source);
    const size_t index = unindexed.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    unindexed.replace(index, 4, "JUNK");
    dir.write("unindexed.avi", unindexed);
    // libavformat's reading (as for an AVI above 2 GB) gets the same sizes as the AVI readers'.
    struct Run {
        const char* reader;
        const char* file;
        const char* writer;
    };
    for (const Run& pass : {Run{"", "", "avi-copy"}, Run{"--reader lavf ", "", "avi-copy"},
                            Run{"", "unindexed.avi", "libavformat"}}) {
        const std::string reader = pass.reader;
        SCOPED_TRACE(reader + pass.file);
        const std::string out = dir.path(*pass.file ? "muxed" : reader.empty() ? "own" : "lavf");
        std::filesystem::create_directory(out);
        const std::string movie = *pass.file ? dir.path(pass.file) : source;
        const testing::CommandRun run = testing::runCommand(
            std::string(SPLICOR_CLI) + " " + reader + "--part-size " + std::to_string(partSize) +
                " --write --json --output-dir '" + out + "' '" + movie + "'",
            dir.path("stderr.txt"));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json report = nlohmann::json::parse(run.out);
        if (writer.libavReads && reader.empty() && !*pass.file) {
            EXPECT_EQ(report["mode"], "avi (libavformat)");
        }
        EXPECT_GE(report["parts"].size(), 3u);
        int64_t frames = 0;
        for (const auto& part : report["parts"]) {
            const std::string path = part["file"];
            SCOPED_TRACE(path);
            const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
            EXPECT_EQ(part["bytes"].get<int64_t>(), bytes);
            EXPECT_LE(bytes, partSize);
            EXPECT_EQ(part["writer"], pass.writer);
            EXPECT_EQ(part["predicted_bytes"].get<int64_t>(), bytes);
            frames += part["frames"].get<int64_t>();
        }
        EXPECT_EQ(frames, report["frame_count"].get<int64_t>());
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, AviPartSizeTest, ::testing::ValuesIn(writers()),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return std::string(info.param.name);
                         });

// A mencoder movie as mencoder leaves it when stopped mid-write: no idx1 and a frame count of
// 0 in its header. libavformat indexes only what it probed; every packet must be read.
TEST(AviWithoutIndexTest, LibavformatReadsEveryPacketAndPartsKeepTheirSize) {
    if (!testing::haveFfmpeg() || !have("mencoder")) GTEST_SKIP() << "ffmpeg and mencoder";
    TempDir dir;
    const std::string raw = rawInput(dir, 20);
    ASSERT_FALSE(raw.empty());
    const std::string whole = dir.path("whole.avi");
    ASSERT_EQ(
        std::system(replaced(replaced(writers()[0].command, "RAW", raw), "OUT", whole).c_str()), 0);
    std::string bytes = testing::fileBytes(whole);
    const size_t index = bytes.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    bytes.resize(index);
    // avih's dwTotalFrames and each strh's dwLength, as mencoder writes them first.
    bytes.replace(48, 4, std::string(4, '\0'));
    for (size_t strh = bytes.find("strh"); strh < 4096; strh = bytes.find("strh", strh + 4))
        bytes.replace(strh + 8 + 32, 4, std::string(4, '\0'));
    const std::string source = dir.write("stopped.avi", bytes);
    const testing::PacketHashes all = testing::packetHashes(source);
    const int64_t frames = all.videoPackets;
    ASSERT_GT(frames, 400);

    // Five parts put a cut where AVI's one tick per MP3 frame rounds two of mencoder's audio
    // times onto one.
    for (const int64_t count : {2, 4}) {
        const int64_t partSize = static_cast<int64_t>(bytes.size()) / count;
        SCOPED_TRACE(partSize);
        const std::string out = dir.path("parts" + std::to_string(count));
        std::filesystem::create_directory(out);
        const testing::CommandRun run = testing::runCommand(
            std::string(SPLICOR_CLI) + " --reader lavf --part-size " + std::to_string(partSize) +
                " --write --json --output-dir '" + out + "' '" + source + "'",
            dir.path("stderr.txt"));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json report = nlohmann::json::parse(run.out);
        EXPECT_EQ(report["frame_count"], frames);
        EXPECT_GT(report["parts"].size(), static_cast<size_t>(count));
        int64_t written = 0;
        std::map<int, std::vector<std::string>> joined;
        for (const auto& part : report["parts"]) {
            // At most the part size; the bound allows any amount below. The muxer's parts are
            // predicted, not laid out: never below what it writes, and within a hundredth.
            const int64_t bytes = part["bytes"];
            const int64_t predicted = part["predicted_bytes"];
            EXPECT_LE(bytes, partSize);
            EXPECT_EQ(part["writer"], "libavformat");
            EXPECT_LE(bytes, predicted);
            EXPECT_LE(predicted - bytes, bytes / 100);
            written += part["frames"].get<int64_t>();
            const std::string path = part["file"];
            for (const auto& [stream, hashes] : testing::packetHashes(path).hashes)
                joined[stream].insert(joined[stream].end(), hashes.begin(), hashes.end());
        }
        EXPECT_EQ(written, frames);
        EXPECT_EQ(joined, all.hashes);
    }
}

// ffprobe's first packet of each stream: its time (decoding time where there is no other) and
// its CRC; and the time of a packet of the given stream and CRC.
struct TimedPacket {
    int stream = 0;
    double time = 0;
    std::string hash;
};
std::vector<TimedPacket> timedPackets(const std::string& path) {
    std::istringstream lines(
        commandOutput("ffprobe -v error -show_packets -show_data_hash CRC32 -show_entries "
                      "packet=stream_index,pts_time,dts_time,data_hash -of csv=p=0 '" +
                      path + "'"));
    std::vector<TimedPacket> result;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        if (fields.size() < 4) continue;
        const std::string& time = fields[1] != "N/A" ? fields[1] : fields[2];
        result.push_back({std::stoi(fields[0]), time == "N/A" ? 0 : std::stod(time), fields[3]});
    }
    return result;
}

struct AudioStartCase {
    const char* name;
    const char* command;  // RAW for the input, OUT for the movie
    bool dropIndex;       // idx1 renamed, so that the muxer writes the parts
    const char* extension = "avi";
    const char* writer = nullptr;  // the parts' writer; none: as the index says for an AVI
};

class AudioStartTest : public ::testing::TestWithParam<AudioStartCase> {};

// Each part's audio starts as far behind its first frame as that audio lies behind the frame in
// the source, within one audio packet (the split goes by packets).
TEST_P(AudioStartTest, AudioKeepsItsDistanceFromTheVideoAtEveryCut) {
    const AudioStartCase& c = GetParam();
    if (!testing::haveFfmpeg() || !have("mencoder")) GTEST_SKIP() << "ffmpeg and mencoder";
    TempDir dir;
    const std::string raw = rawInput(dir);
    ASSERT_FALSE(raw.empty());
    const std::string source = dir.path(std::string("movie.") + c.extension);
    ASSERT_EQ(std::system(replaced(replaced(c.command, "RAW", raw), "OUT", source).c_str()), 0);
    if (c.dropIndex) {
        std::string bytes = testing::fileBytes(source);
        const size_t index = bytes.rfind("idx1");
        ASSERT_NE(index, std::string::npos);
        bytes.replace(index, 4, "JUNK");
        dir.write("movie.avi", bytes);
    }
    const testing::CommandRun run =
        testing::runCommand(std::string(SPLICOR_CLI) + " --parts 3 --write --json '" + source + "'",
                            dir.path("stderr.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    ASSERT_EQ(report["parts"].size(), 3u);
    // Without idx1 the chunk copy declines, and says why.
    EXPECT_EQ(run.err.find("the AVI chunk copy does not take it (it has no idx1 index)") !=
                  std::string::npos,
              c.dropIndex)
        << run.err;
    EXPECT_EQ(report["parts"][0]["writer"],
              c.writer ? c.writer : c.dropIndex ? "libavformat" : "avi-copy");
    const double frameRate = report["frame_rate"];

    const std::vector<TimedPacket> whole = timedPackets(source);
    double audioPacket = 0;  // the longest gap between two audio packets
    double lastAudio = -1;
    for (const TimedPacket& p : whole)
        if (p.stream == 1) {
            if (lastAudio >= 0) audioPacket = std::max(audioPacket, p.time - lastAudio);
            lastAudio = p.time;
        }
    ASSERT_GT(audioPacket, 0);
    for (const auto& part : report["parts"]) {
        const std::string path = part["file"];
        SCOPED_TRACE(path);
        const std::vector<TimedPacket> own = timedPackets(path);
        const auto video = std::find_if(own.begin(), own.end(),
                                        [](const TimedPacket& p) { return p.stream == 0; });
        const auto audio = std::find_if(own.begin(), own.end(),
                                        [](const TimedPacket& p) { return p.stream == 1; });
        ASSERT_TRUE(video != own.end() && audio != own.end());
        const auto inSource = std::find_if(whole.begin(), whole.end(), [&](const TimedPacket& p) {
            return p.stream == 1 && p.hash == audio->hash;
        });
        ASSERT_TRUE(inSource != whole.end());
        const double sourceDistance =
            inSource->time - part["first_frame"].get<double>() / frameRate;
        EXPECT_NEAR(audio->time - video->time, sourceDistance, audioPacket);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AudioStartTest,
    ::testing::Values(
        // Copied: mencoder's dwStart puts the audio 0.5 s behind the video.
        AudioStartCase{"audio_delay",
                       "mencoder RAW -really-quiet -audio-delay 0.5 -ovc lavc "
                       "-lavcopts vcodec=mpeg4:vqscale=4:keyint=25 -oac mp3lame "
                       "-of avi -o OUT",
                       false},
        // Muxed: H.264 with B-frames, whose presentation times run ahead of decoding.
        AudioStartCase{"h264_bframes",
                       "ffmpeg -v error -nostdin -i RAW -c:v libx264 -bf 2 -g 25 "
                       "-sc_threshold 0 -c:a libmp3lame -b:a 128k OUT",
                       true},
        // Audio half a second behind the video in Matroska and MP4, through their copies (an
        // MP4 says so with an empty edit).
        AudioStartCase{"matroska_audio_late",
                       "ffmpeg -v error -nostdin -i RAW -itsoffset 0.5 -i RAW -map 0:v -map 1:a "
                       "-c:v libx264 -bf 0 -g 25 -sc_threshold 0 -c:a aac OUT",
                       false, "mkv", "matroska-copy"},
        AudioStartCase{"mp4_audio_late",
                       "ffmpeg -v error -nostdin -i RAW -itsoffset 0.5 -i RAW -map 0:v -map 1:a "
                       "-c:v libx264 -bf 0 -g 25 -sc_threshold 0 -c:a aac OUT",
                       false, "mp4", "mp4-copy"}),
    [](const ::testing::TestParamInfo<AudioStartCase>& info) {
        return std::string(info.param.name);
    });

// A video-only AVI: the parts that --write makes hold no audio, so the default 128 kbps is not
// counted in them unless --audio is given; a plan that writes nothing still counts it.
TEST(VideoOnlyCapacityTest, AudioTheWrittenPartsDoNotHoldIsNotCounted) {
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    TempDir dir;
    const std::string source = dir.path("video.avi");
    // About 40 kbps of video: 128 kbps of audio would more than triple each part.
    ASSERT_EQ(
        std::system(("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 -t 20 "
                     "-c:v mpeg4 -q:v 12 -g 25 '" +
                     source + "'")
                        .c_str()),
        0);
    const int64_t partSize = static_cast<int64_t>(std::filesystem::file_size(source)) * 11 / 20;
    const auto run = [&](const std::string& options) {
        const testing::CommandRun result = testing::runCommand(
            std::string(SPLICOR_CLI) + " --part-size " + std::to_string(partSize) + " " + options +
                " --json '" + source + "'",
            dir.path("stderr.txt"));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return nlohmann::json::parse(result.out);
    };
    const nlohmann::json written = run("--write");
    EXPECT_EQ(written["audio_counted_in_parts"], false);
    EXPECT_EQ(written["parts"].size(), 2u);
    for (const auto& part : written["parts"]) {
        EXPECT_EQ(part["writer"], "avi-copy");
        // Exactly the predicted size (the copy's layout), which fits the part size.
        EXPECT_EQ(part["bytes"].get<int64_t>(), part["predicted_bytes"].get<int64_t>());
        EXPECT_LE(part["predicted_bytes"].get<int64_t>(), partSize);
    }
    const nlohmann::json asked = run("--write --force --audio 128");
    EXPECT_EQ(asked["audio_counted_in_parts"], true);
    EXPECT_GT(asked["parts"].size(), 2u);
    const nlohmann::json planned = run("");
    EXPECT_EQ(planned["audio_counted_in_parts"], true);
    EXPECT_EQ(planned["key_frame_cuts"], asked["key_frame_cuts"]);
}

}  // namespace
}  // namespace splicor
