// Matroska files that other writers make in the test run: ffmpeg, mkvmerge (lacing, subtitles,
// chapters, an attachment), GStreamer's matroskamux (also live, with unknown sizes) and
// HandBrakeCLI.
#pragma once

#include <string>
#include <vector>

#include "support/Commands.h"

namespace splicor::testing::matroska {

// One writer's file for the Matroska tests. The name becomes the parameterized test's name through
// caseName, so each must be unique and use only letters, digits or underscores. When declined is
// null, the reader has to take the file itself.
struct MatroskaCase {
    // Doubles as the gtest suffix, e.g.
    // "Writers/MatroskaReaderTest.PacketsEqualLibavformats/FfmpegPcm".
    const char* name;
    const char* tool;     // the program the case needs on the PATH
    const char* command;  // a shell command run in the case's folder that writes "out.<ext>"
    // makeCase appends this to "out." to find the written file, so it must match the name the
    // command writes, e.g. "webm" for out.webm.
    const char* extension;
    const char* declined = nullptr;  // what our reader's reason says, when it leaves the file
};

// The vector is a function-local static, built on the first call and shared by every later caller.
// Order matters: SaysWhy takes element 0 (FfmpegH264BFramesAac) as its valid file, and only
// FfmpegPcm sets declined.
inline const std::vector<MatroskaCase>& matroskaCases() {
    // Each command runs in the shell from the case's folder. In the Vorbis case, "||" retries with
    // ffmpeg's built-in vorbis encoder when libvorbis fails, and ";" runs mkvmerge after either
    // attempt.
    static const std::vector<MatroskaCase> cases = {
        {"FfmpegH264BFramesAac", "ffmpeg",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -bf 3 -g 25 -preset veryfast "
         "-c:a aac -b:a 64k out.mkv",
         "mkv"},
        {"FfmpegVp9OpusWebm", "ffmpeg",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=30 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 5 -c:v libvpx-vp9 -deadline realtime "
         "-cpu-used 8 -g 30 -c:a libopus -b:a 48k out.webm",
         "webm"},
        {"FfmpegHevcTwoMp3", "ffmpeg",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=24 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 5 -map 0 -map 1 -map 1 -c:v libx265 "
         "-x265-params log-level=none:keyint=24 -preset ultrafast -c:a libmp3lame out.mkv",
         "mkv"},
        {"FfmpegAc3", "ffmpeg",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -g 25 -preset veryfast -c:a "
         "ac3 out.mkv",
         "mkv"},
        // mkvmerge laces the audio, and adds subtitles, chapters and an attachment.
        {"MkvmergeSubtitlesChaptersAttachment", "mkvmerge",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 8 -c:v libx264 -bf 2 -g 25 -preset veryfast "
         "-c:a aac -b:a 64k in.mkv && printf '1\\n00:00:01,000 --> 00:00:02,500\\nOne\\n\\n2\\n"
         "00:00:04,000 --> 00:00:06,000\\nTwo\\n\\n' > subs.srt && printf "
         "'CHAPTER01=00:00:00.000\\nCHAPTER01NAME=Start\\nCHAPTER02=00:00:03.000\\n"
         "CHAPTER02NAME=Middle\\nCHAPTER03=00:00:06.000\\nCHAPTER03NAME=End\\n' > chapters.txt "
         "&& printf 'note' > note.txt && mkvmerge -q -o out.mkv --chapters chapters.txt "
         "--attachment-mime-type text/plain --attach-file note.txt in.mkv --language 0:fre "
         "subs.srt",
         "mkv"},
        {"MkvmergeVorbisXiphLacing", "mkvmerge",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=44100 -t 5 -c:v libx264 -g 25 -preset veryfast -c:a "
         "libvorbis in.mkv 2>/dev/null || ffmpeg -v error -f lavfi -i "
         "testsrc2=size=192x108:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 5 "
         "-c:v libx264 -g 25 -preset veryfast -c:a vorbis -strict -2 -ac 2 in.mkv; mkvmerge -q "
         "-o out.mkv in.mkv",
         "mkv"},
        {"MkvmergeMp3Lacing", "mkvmerge",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=44100 -t 5 -c:v libx264 -g 25 -preset veryfast -c:a "
         "libmp3lame in.mkv && mkvmerge -q -o out.mkv in.mkv",
         "mkv"},
        {"GstreamerMatroskamux", "gst-launch-1.0",
         "gst-launch-1.0 -q videotestsrc num-buffers=125 ! "
         "video/x-raw,width=192,height=108,framerate=25/1 ! x264enc bframes=2 key-int-max=25 "
         "speed-preset=veryfast ! matroskamux name=mux ! filesink location=out.mkv "
         "audiotestsrc num-buffers=240 ! audioconvert ! vorbisenc ! mux.",
         "mkv"},
        {"GstreamerStreamable", "gst-launch-1.0",
         "gst-launch-1.0 -q videotestsrc num-buffers=125 ! "
         "video/x-raw,width=192,height=108,framerate=25/1 ! x264enc key-int-max=25 "
         "speed-preset=veryfast ! matroskamux streamable=true name=mux ! filesink "
         "location=out.mkv audiotestsrc num-buffers=240 ! audioconvert ! opusenc ! mux.",
         "mkv"},
        // HandBrakeCLI re-encodes an ffmpeg movie (x264 with B-frames, AAC) through its own
        // libavformat, whose muxer settings and timestamps are its own.
        {"HandbrakeH264BFramesAac", "HandBrakeCLI",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 5 -c:v libx264 -preset ultrafast -c:a aac "
         "in.mp4 && HandBrakeCLI -i in.mp4 -o out.mkv -e x264 --encoder-preset veryfast -x "
         "keyint=25:min-keyint=25 -q 30 -E av_aac >/dev/null 2>&1",
         "mkv"},
        {"FfmpegEac3Dts", "ffmpeg",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 5 -map 0 -map 1 -map 1 -c:v libx264 -g 25 "
         "-preset veryfast -c:a:0 eac3 -c:a:1 dca -strict -2 out.mkv",
         "mkv"},
        {"MkvmergeAc3", "mkvmerge",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 5 -c:v libx264 -bf 2 -g 25 -preset veryfast "
         "-c:a ac3 in.mkv && mkvmerge -q -o out.mkv in.mkv",
         "mkv"},
        // PCM stays with libavformat.
        {"FfmpegPcm", "ffmpeg",
         "ffmpeg -v error -f lavfi -i testsrc2=size=192x108:rate=25 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -preset veryfast -c:a "
         "pcm_s16le out.mkv",
         "mkv", "A_PCM/INT/LIT"},
    };
    // The reference stays valid for the whole run because the vector is static, so ValuesIn can
    // keep iterating it.
    return cases;
}

// True only when both the case's tool and ffmpeg resolve in the shell. ffmpeg is demanded even for
// the GStreamer cases, whose commands never call it.
inline bool haveTool(const std::string& tool, const std::string& dir) {
    // "command -v" prints the tool's path, which goes to /dev/null. The shell's stderr goes to
    // which.err in dir, so nothing reaches the test's output.
    return runCommand("command -v " + tool + " >/dev/null && command -v ffmpeg >/dev/null",
                      dir + "/which.err")
               .exitCode == 0;
}

// Writes the case's file in dir; its path, or "" when the writer failed (err says why).
inline std::string makeCase(const MatroskaCase& item, const std::string& dir, std::string& err) {
    // The errors of each run overwrite the same make.err in the case's own folder, so parallel
    // cases never share one.
    const std::string errFile = dir + "/make.err";
    // dir is wrapped in single quotes, so a folder name holding a quote would break the cd. The
    // relative "out.<ext>" that the command writes therefore lands in dir.
    const CommandRun run = runCommand("cd '" + dir + "' && " + item.command, errFile);
    // Built before the exit code is read, from the same "out." prefix the commands use.
    const std::string out = dir + "/out." + item.extension;
    // Only the exit code decides. For a chain joined by "&&" it is the first failing step's code.
    // In the Vorbis case, the ";" makes mkvmerge's own code the one that counts.
    if (run.exitCode != 0) {
        // The caller prints this text with its failed ASSERT_FALSE, so the writer's own message
        // shows in the test log.
        err = run.err;
        return {};
    }
    return out;
}

}  // namespace splicor::testing::matroska
