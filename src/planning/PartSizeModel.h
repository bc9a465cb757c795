// Predicts the bytes of a part of the movie from what was measured per frame and what the
// container adds, for the key-frame plan and for checking written parts.
#pragma once

#include <cstdint>
#include <vector>

#include "planning/ContainerOverhead.h"
#include "planning/KeyFramePlan.h"

namespace splicor {

// Running sums at every frame boundary: entry i counts what lies before frame i, the last
// entry (index frame count) the whole movie. Each list is non-decreasing.
struct MeasuredFrames {
    // Bytes of the measured data: the video packets, with the audio packets when the audio is
    // in the file. From chunk positions they also hold each chunk's header and padding.
    std::vector<int64_t> bytesBefore;
    std::vector<int64_t> videoPacketsBefore;  // empty: one video packet per frame
    std::vector<int64_t> audioPacketsBefore;  // empty: none counted (no audio, or positions alone)

    uint32_t frameCount() const {
        return bytesBefore.empty() ? 0 : static_cast<uint32_t>(bytesBefore.size() - 1);
    }
};

// How a reader's frame positions (in bits) mark the frames.
enum class PositionsMark {
    FrameEnds,    // entry i: the running size through frame i (a DivX log)
    FrameStarts,  // entry i: where frame i's chunk begins (an AVI's index or chunk scan)
};

// From the frame positions of the first frameCount frames. With FrameStarts the sums count from
// the first frame's position, and endBytes (in the positions' base) is where the last frame's
// data ends: the byte of "idx1" or the end of "movi"; the file size when nothing better is known.
MeasuredFrames measureFromPositions(const std::vector<int64_t>& framePositions, uint32_t frameCount,
                                    PositionsMark mark, int64_t endBytes = 0);

// One packet of a packet list in file (or time) order: the video packets are the frames in
// order; an audio packet goes with the video frame before it, as a cut at the next video
// packet leaves it in the earlier part (audio ahead of the first frame goes with frame 0).
struct PacketSize {
    int64_t bytes = 0;
    bool video = false;
};
MeasuredFrames measureFromPackets(const std::vector<PacketSize>& packets);

// measureFromPackets one packet at a time, so that a long movie's packet list need not be kept;
// videoPacketsBefore stays empty (every video packet is a frame of its own).
class PacketMeasure {
public:
    // Inline: a long movie has millions of packets.
    void add(int64_t bytes, bool video) {
        if (!video) return addAudio(bytes, 1);
        if (m_measured.bytesBefore.empty() || m_videoPackets > 0)
            boundary();  // the previous frame ends here
        m_bytes += bytes;
        ++m_videoPackets;
    }
    // add(bytes of them all, false) for that many audio packets in a row.
    void addAudio(int64_t bytes, int64_t packets) {
        if (m_measured.bytesBefore.empty()) boundary();
        m_bytes += bytes;
        m_audioPackets += packets;
    }
    MeasuredFrames finish();
    // Room for this many frames, where the count is known ahead.
    void reserve(uint32_t frames);

private:
    void boundary() {
        m_measured.bytesBefore.push_back(m_bytes);
        m_measured.audioPacketsBefore.push_back(m_audioPackets);
    }

    MeasuredFrames m_measured;
    int64_t m_bytes = 0, m_videoPackets = 0, m_audioPackets = 0;
};

class PartSizeModel {
public:
    // audioBitsPerSecond: the audio that is not in the file (0 when it is); frameRate above 0.
    PartSizeModel(MeasuredFrames frames, const std::vector<uint32_t>& keyFrames, double frameRate,
                  int32_t audioBitsPerSecond, ContainerOverhead overhead);

    uint32_t frameCount() const { return m_frames.frameCount(); }

    // The bytes of the part that holds frames [first, end):
    //   measured bytes of its frames
    // + Round(Round(frames ÷ rate × audio bits per second) ÷ 8), the audio the plan adds
    // + fixed bytes + per video packet + per audio packet + per key frame in the part
    // + Round(frames ÷ rate × bytes per second).
    int64_t predict(uint32_t first, uint32_t end) const;

    // predict() as a PartSizePredictor; the model must outlive it.
    PartSizePredictor predictor() const;

    // What predict() adds for the plan's audio alone: Round(Round(frames ÷ rate × audio bits per
    // second) ÷ 8); 0 without a rate.
    static int64_t addedAudioBytes(uint32_t frames, double frameRate, int32_t audioBitsPerSecond);

private:
    MeasuredFrames m_frames;
    std::vector<uint32_t> m_keysBefore;  // key frames before frame i
    double m_frameRate;
    int32_t m_audioBitsPerSecond;
    ContainerOverhead m_overhead;
};

}  // namespace splicor
