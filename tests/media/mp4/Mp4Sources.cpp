// The MP4 sources, written under a name of their own and renamed, as the shared clips are.
#include "media/mp4/Mp4Sources.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/Commands.h"

namespace splicor::testing {

namespace {

constexpr const char* kInputs =
    "-f lavfi -i testsrc=size=320x180:rate=25,noise=alls=12:allf=t "
    "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 6";

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

bool available(const std::string& needs) {
    if (needs.empty()) return true;
    if (needs == "libx265")
        return commandOutput("ffmpeg -hide_banner -encoders 2>/dev/null").find("libx265") !=
               std::string::npos;
    return std::system(("command -v " + needs + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

const std::vector<Mp4Source>& mp4Sources() {
    static const std::vector<Mp4Source> sources = {
        {"ffmpeg-h264-bframes-aac.mp4",
         "ffmpeg -v error -nostdin -y INPUTS -c:v libx264 -preset veryfast -bf 3 -g 25 "
         "-c:a aac -b:a 96k OUT",
         "ffmpeg"},
        {"ffmpeg-h264-aac.mov",
         "ffmpeg -v error -nostdin -y INPUTS -c:v libx264 -preset veryfast -bf 2 -g 30 "
         "-c:a aac -b:a 96k OUT",
         "ffmpeg"},
        {"ffmpeg-hevc-ac3.mp4",
         "ffmpeg -v error -nostdin -y INPUTS -c:v libx265 -x265-params keyint=25:log-level=error "
         "-tag:v hvc1 -c:a ac3 OUT",
         "libx265"},
        {"ffmpeg-mpeg4-mp3.mp4",
         "ffmpeg -v error -nostdin -y INPUTS -c:v mpeg4 -bf 2 -g 25 -q:v 4 -c:a libmp3lame OUT",
         "ffmpeg"},
        // The audio starts half a second after the video: ffmpeg writes it a leading empty edit.
        {"ffmpeg-h264-late-aac.mp4",
         "ffmpeg -v error -nostdin -y -f lavfi -i "
         "testsrc=size=320x180:rate=25,noise=alls=12:allf=t "
         "-itsoffset 0.5 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 "
         "-preset veryfast -bf 2 -g 25 -c:a aac -b:a 96k OUT",
         "ffmpeg"},
        // Remuxed from Matroska: the AAC priming there puts the video behind a leading empty edit.
        {"ffmpeg-remuxed-from-matroska.mp4",
         "ffmpeg -v error -nostdin -y INPUTS -c:v libx264 -preset veryfast -bf 2 -g 25 -c:a aac "
         "-b:a 96k OUT.mkv && ffmpeg -v error -nostdin -y -i OUT.mkv -c copy OUT; rm -f OUT.mkv",
         "ffmpeg"},
        // Chapters: ffmpeg writes them as Nero's chpl and as a QuickTime chapter track.
        {"ffmpeg-h264-aac-chapters.mp4",
         "printf ';FFMETADATA1\\n[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=0\\nEND=2500\\ntitle=One\\n"
         "[CHAPTER]\\nTIMEBASE=1/1000\\nSTART=2500\\nEND=6000\\ntitle=Two\\n' > OUT.txt && "
         "ffmpeg -v error -nostdin -y -i OUT.txt INPUTS -map 1 -map 2 -map_metadata 0 -c:v libx264 "
         "-preset veryfast -bf 2 -g 25 -c:a aac -b:a 96k OUT; rm -f OUT.txt",
         "ffmpeg"},
        {"gstreamer-h264-aac.mp4",
         "gst-launch-1.0 -q videotestsrc num-buffers=150 ! "
         "video/x-raw,width=320,height=180,framerate=25/1 ! x264enc key-int-max=25 bframes=2 ! "
         "mp4mux name=m ! filesink location=OUT audiotestsrc num-buffers=282 "
         "samplesperbuffer=1024 ! audio/x-raw,rate=48000 ! avenc_aac ! aacparse ! m.",
         "gst-launch-1.0"},
        // A remux of Matroska's millisecond times at 29.97 fps: the video's durations change
        // every sample or two, so its stts has nearly an entry a sample.
        {"ffmpeg-h264-aac-from-matroska.mp4",
         "ffmpeg -v error -nostdin -y -f lavfi -i "
         "testsrc=size=320x180:rate=30000/1001,noise=alls=12:allf=t -f lavfi -i "
         "sine=frequency=440:sample_rate=48000 -t 6 -c:v libx264 -preset veryfast -bf 2 -g 30 "
         "-c:a aac -b:a 96k -f matroska OUT.mkv && ffmpeg -v error -nostdin -y -i OUT.mkv -c copy "
         "-video_track_timescale 1000 -use_editlist 0 -f mp4 OUT; status=$?; rm -f OUT.mkv; exit "
         "$status",
         "ffmpeg"},
        // Frames dropped while recording: half a second missing after the third, and the video
        // keeps its frames' own times (a variable rate).
        {"ffmpeg-h264-aac-vfr.mp4",
         "ffmpeg -v error -nostdin -y INPUTS -vf \"setpts='N/25/TB+gte(N,75)*0.5/TB'\" "
         "-fps_mode vfr -c:v libx264 -preset veryfast -bf 2 -g 25 -c:a aac -b:a 96k OUT",
         "ffmpeg"},
        {"handbrake-h264-aac.mp4",
         "HandBrakeCLI -i IN_ffmpeg-h264-bframes-aac.mp4 -o OUT -e x264 --encoder-preset "
         "veryfast -x keyint=25:min-keyint=25 -q 30 -E av_aac >/dev/null 2>&1",
         "HandBrakeCLI"},
    };
    return sources;
}

std::string mp4Source(const Mp4Source& source, std::string& skipReason) {
    const std::string dir = std::string(SPLICOR_MEDIA_CLIP_DIR) + "/mp4";
    const std::string path = dir + "/" + source.name;
    std::error_code error;
    if (std::filesystem::exists(path, error)) return path;
    if (!available(source.needs)) {
        skipReason = std::string(source.needs) + " is not installed";
        return {};
    }
    std::string command = replaced(source.command, "INPUTS", kInputs);
    for (const Mp4Source& other : mp4Sources()) {
        const std::string input = std::string("IN_") + other.name;
        if (command.find(input) == std::string::npos) continue;
        const std::string made = mp4Source(other, skipReason);
        if (made.empty()) return {};
        command = replaced(command, input, "'" + made + "'");
    }
    std::filesystem::create_directories(dir, error);
    const std::string work = dir + "/" + std::to_string(::getpid()) + "-" + source.name;
    command = replaced(command, "OUT", "'" + work + "'");
    if (std::system(command.c_str()) == 0) std::filesystem::rename(work, path, error);
    std::filesystem::remove(work, error);
    if (!std::filesystem::exists(path, error)) {
        skipReason = "cannot make " + path;
        return {};
    }
    return path;
}

}  // namespace splicor::testing
