// Clips written by ffmpeg in the test run and ffprobe's view of a file.
#include "media/MediaClips.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace splicor::testing {

// Built once on first call and shared by every caller. Tests pick clips by position, so reordering
// changes them: AviCopyTest takes entry 0, and BrokenMediaTest takes entries 0, 2 and 3. The two
// "h264" entries differ only in extension, so they still write to different files.
const std::vector<ClipSpec>& standardClips() {
    static const std::vector<ClipSpec> clips = {
        {"xvid25", "avi", "25",
         "-c:v mpeg4 -vtag XVID -g 25 -flags +cgop -sc_threshold 1000000000 -q:v 3",
         "-c:a libmp3lame -b:a 128k", 12},
        {"xvid23976", "avi", "24000/1001",
         "-c:v mpeg4 -vtag XVID -g 25 -flags +cgop -sc_threshold 1000000000 -q:v 3",
         "-c:a libmp3lame -b:a 128k", 12},
        {"h264", "mkv", "25", "-c:v libx264 -preset veryfast -g 25", "-c:a aac -b:a 128k", 12},
        {"h264", "mp4", "25", "-c:v libx264 -preset veryfast -g 25", "-c:a aac -b:a 128k", 12},
    };
    return clips;
}

std::string writeClip(const ClipSpec& clip, const std::string& dir) {
    const std::string path = dir + "/" + clip.name + "." + clip.extension;
    std::ostringstream command;
    // Two lavfi inputs: the noisy test picture is stream 0 and the sine tone is stream 1. The -t
    // after the inputs is an output option, so it cuts both streams to clip.seconds. -y overwrites
    // any file already at path.
    command << "ffmpeg -v error -nostdin -y -f lavfi -i 'testsrc=size=480x270:rate=" << clip.rate
            << ",noise=alls=12:allf=t' -f lavfi -i sine=frequency=440:sample_rate=48000 -t "
            << clip.seconds << " " << clip.video << " " << clip.audio << " '" << path << "'";
    // std::system returns ffmpeg's exit status, so any nonzero status, including a missing ffmpeg,
    // gives "".
    return std::system(command.str().c_str()) == 0 ? path : std::string();
}

// Each cut is the first key frame at or after i*videoFrameCount/parts, not the closest one. Frame
// 0 is never a cut. lower_bound needs keys ascending, so the video packets must come in rising
// frame order.
std::vector<uint32_t> keyCuts(const media::MediaIndex& index, size_t parts) {
    std::vector<uint32_t> keys;
    for (const media::MediaPacket& p : index.packets)
        if (p.stream == index.videoStream && p.key && p.frame > 0)
            keys.push_back(static_cast<uint32_t>(p.frame));
    std::vector<uint32_t> cuts;
    for (size_t i = 1; i < parts; ++i) {
        const int64_t target =
            index.videoFrameCount * static_cast<int64_t>(i) / static_cast<int64_t>(parts);
        auto near = std::lower_bound(keys.begin(), keys.end(), target);
        // Cuts stay strictly increasing, so some may be dropped. Example with 300 frames, 3 parts
        // and keys {50, 250}: target 100 gives 250, then target 200 gives 250 again and is
        // skipped, leaving a single cut.
        if (near != keys.end() && (cuts.empty() || *near > cuts.back())) cuts.push_back(*near);
    }
    return cuts;
}

std::vector<ProbePacket> probePackets(const std::string& path) {
    // Fields in ffprobe's own order: codec_type, stream_index, dts, size, pos, flags.
    const std::string text = commandOutput(
        "ffprobe -v error -show_packets -show_entries "
        "packet=codec_type,stream_index,dts,size,pos,flags -of csv=p=0 '" +
        path + "'");
    std::vector<ProbePacket> packets;
    std::istringstream lines(text);
    // csv=p=0 gives one comma-separated line per packet. Lines with fewer than six fields, such as
    // blank ones, are skipped.
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        if (fields.size() < 6) continue;
        ProbePacket packet;
        packet.video = fields[0] == "video";
        packet.audio = fields[0] == "audio";
        packet.stream = std::stoi(fields[1]);
        // ffprobe prints "N/A" where it has no value. Here that becomes a dts of 0, and a missing
        // position becomes -1, the same as ProbePacket's default.
        packet.dts = fields[2] == "N/A" ? 0 : std::stoll(fields[2]);
        packet.size = std::stoll(fields[3]);
        packet.position = fields[4] == "N/A" ? -1 : std::stoll(fields[4]);
        // ffprobe's flags string starts with 'K' for a key packet.
        packet.key = !fields[5].empty() && fields[5][0] == 'K';
        packets.push_back(packet);
    }
    return packets;
}

PacketHashes packetHashes(const std::string& path) {
    // Fields in ffprobe's own order: codec_type, stream_index, flags, data_hash.
    std::istringstream lines(
        commandOutput("ffprobe -v error -show_packets -show_data_hash CRC32 -show_entries "
                      "packet=codec_type,stream_index,flags,data_hash -of csv=p=0 '" +
                      path + "'"));
    PacketHashes result;
    bool seenVideo = false;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        if (fields.size() < 4) continue;
        result.videoPackets += fields[0] == "video" ? 1 : 0;
        // Only the first video packet decides startsOnKey; seenVideo keeps later packets from
        // overwriting it.
        if (fields[0] == "video" && !seenVideo) {
            seenVideo = true;
            result.startsOnKey = fields[2].starts_with('K');
        }
        // Hashes are grouped by stream index, so each stream keeps its own packet order whatever
        // the interleaving.
        result.hashes[std::stoi(fields[1])].push_back(fields[3]);
    }
    return result;
}

PacketTotals packetTotals(const std::vector<ProbePacket>& packets) {
    PacketTotals t;
    for (const ProbePacket& p : packets) {
        if (p.video) {
            ++t.videoPackets;
            t.videoBytes += p.size;
            t.keyFrames += p.key ? 1 : 0;
        } else if (p.audio) {
            ++t.audioPackets;
            t.audioBytes += p.size;
        }
    }
    return t;
}

std::string decodeErrors(const std::string& path) {
    // ffmpeg writes its errors to stderr, and 2>&1 captures them. -f null decodes everything and
    // writes nothing.
    return commandOutput("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
}

}  // namespace splicor::testing

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace splicor::testing {

// ctest runs every test in a process of its own: the clips are kept in the build tree, written
// under a temporary name and renamed, so that tests running side by side share them safely.
std::string sharedClip(const ClipSpec& clip) {
    const std::string dir = SPLICOR_MEDIA_CLIP_DIR;
    const std::string path = dir + "/" + clip.name + "." + clip.extension;
    std::error_code error;
    // An existing file is taken as it is, so a clip is written at most once per clip folder.
    if (std::filesystem::exists(path, error)) return path;
    std::filesystem::create_directories(dir, error);
    // The work folder is named by process id, so tests writing the same clip side by side never
    // write into the same file.
    const std::string work = dir + "/tmp" + std::to_string(::getpid());
    std::filesystem::create_directories(work, error);
    const std::string written = writeClip(clip, work);
    // The rename stays within one folder, so other processes see either no file or a complete one.
    // Errors go into error rather than throwing.
    if (!written.empty()) std::filesystem::rename(written, path, error);
    std::filesystem::remove_all(work, error);
    // Existence of the final path is checked, not this process's result, so a clip that another
    // process finished also counts as success.
    return std::filesystem::exists(path, error) ? path : std::string();
}

}  // namespace splicor::testing
