// Movies that ffmpeg writes for the media tests, and what ffprobe says about a file's packets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/MediaIndex.h"
#include "support/Commands.h"

namespace splicor::testing {

struct ClipSpec {
    const char* name;       // also the file's stem
    const char* extension;  // "avi", "mkv", "mp4"
    const char* rate;       // frame rate as ffmpeg takes it
    const char* video;      // ffmpeg's video encoding options
    const char* audio;      // ffmpeg's audio encoding options
    int seconds;
};

// MPEG-4 tagged XVID with MP3 in AVI (closed GOPs of 25), H.264 with AAC in Matroska and MP4.
const std::vector<ClipSpec>& standardClips();

// Writes the clip into dir (noise makes its frames a realistic mix of sizes); "" on failure.
std::string writeClip(const ClipSpec& clip, const std::string& dir);

struct ProbePacket {
    bool video = false;
    bool audio = false;
    int stream = 0;
    int64_t position = -1;
    int64_t size = 0;
    bool key = false;
    int64_t dts = 0;  // in the stream's time base; 0 where ffprobe gives none
};

// ffprobe -show_packets, in the order ffprobe reads them.
std::vector<ProbePacket> probePackets(const std::string& path);

struct PacketTotals {
    int64_t videoPackets = 0, videoBytes = 0, audioPackets = 0, audioBytes = 0, keyFrames = 0;

    PacketTotals& operator+=(const PacketTotals& other) {
        videoPackets += other.videoPackets;
        videoBytes += other.videoBytes;
        audioPackets += other.audioPackets;
        audioBytes += other.audioBytes;
        keyFrames += other.keyFrames;
        return *this;
    }
};

// The video and audio packets' counts and bytes, and the video key frames.
PacketTotals packetTotals(const std::vector<ProbePacket>& packets);

// The video key frames nearest 1/parts, 2/parts, … of the movie, as a plan would cut.
std::vector<uint32_t> keyCuts(const media::MediaIndex& index, size_t parts);

// Every packet's CRC per stream (ffprobe's CRC32 of its data), the video packets, and whether the
// file's first video packet is a key frame.
struct PacketHashes {
    std::map<int, std::vector<std::string>> hashes;
    bool startsOnKey = false;
    int64_t videoPackets = 0;
};
PacketHashes packetHashes(const std::string& path);

// What `ffmpeg -v error -i path -f null -` prints: empty when the file decodes cleanly.
std::string decodeErrors(const std::string& path);

}  // namespace splicor::testing

namespace splicor::testing {

// The clip, written once into the build tree's clip folder and kept there; "" on failure.
std::string sharedClip(const ClipSpec& clip);

}  // namespace splicor::testing
