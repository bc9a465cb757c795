// The part-size model: measured bytes, the audio the plan adds, and the container's own bytes.
#include "planning/PartSizeModel.h"

#include <algorithm>

#include "analysis/NumberText.h"
#include "planning/Plan.h"

namespace splicor {

MeasuredFrames measureFromPositions(const std::vector<int64_t>& framePositions, uint32_t frameCount,
                                    PositionsMark mark, int64_t endBytes) {
    // Only frames that have both a position and a place within frameCount are measured.
    const size_t frames = std::min<size_t>(framePositions.size(), frameCount);
    MeasuredFrames measured;
    measured.bytesBefore.reserve(frames + 1);
    // A single 0 entry makes frameCount() 0 rather than leaving the list empty.
    if (frames == 0) {
        measured.bytesBefore.push_back(0);
        return measured;
    }
    if (mark == PositionsMark::FrameEnds) {
        measured.bytesBefore.push_back(0);
        // Bit positions are turned into bytes. Positions 800 and 1600 give 0, 100, 200.
        for (size_t i = 0; i < frames; ++i) measured.bytesBefore.push_back(framePositions[i] / 8);
    } else {
        // Sums start at the first frame's chunk, so bytes before it are not counted.
        const int64_t base = framePositions[0] / 8;
        for (size_t i = 0; i < frames; ++i)
            measured.bytesBefore.push_back(framePositions[i] / 8 - base);
        // An endBytes before the last frame's start, such as the default 0, gives the last frame 0
        // bytes. Starts at 1000 and 1100 bytes with endBytes 0 give 0, 100, 100.
        measured.bytesBefore.push_back(std::max(endBytes, framePositions[frames - 1] / 8) - base);
    }
    // Positions may step back (a damaged index); a running sum does not.
    for (size_t i = 1; i < measured.bytesBefore.size(); ++i)
        measured.bytesBefore[i] = std::max(measured.bytesBefore[i], measured.bytesBefore[i - 1]);
    return measured;
}

MeasuredFrames measureFromPackets(const std::vector<PacketSize>& packets) {
    MeasuredFrames measured;
    int64_t bytes = 0, videoPackets = 0, audioPackets = 0;
    // All three lists grow together, one entry per frame boundary.
    const auto boundary = [&] {
        measured.bytesBefore.push_back(bytes);
        measured.videoPacketsBefore.push_back(videoPackets);
        measured.audioPacketsBefore.push_back(audioPackets);
    };
    boundary();
    for (const PacketSize& packet : packets) {
        // The first video packet closes no frame, so audio ahead of it is counted in frame 0.
        if (packet.video && videoPackets > 0) boundary();  // the previous frame ends here
        bytes += packet.bytes;
        (packet.video ? videoPackets : audioPackets) += 1;
    }
    // The last frame ends with the list; audio before the first frame goes with frame 0.
    if (videoPackets > 0)
        boundary();
    else
        measured = MeasuredFrames{{0}, {}, {}};
    return measured;
}

void PacketMeasure::reserve(uint32_t frames) {
    // The video packet list is not reserved because it stays empty.
    m_measured.bytesBefore.reserve(static_cast<size_t>(frames) + 1);
    m_measured.audioPacketsBefore.reserve(static_cast<size_t>(frames) + 1);
}

MeasuredFrames PacketMeasure::finish() {
    if (m_videoPackets == 0) return MeasuredFrames{{0}, {}, {}};
    // The last frame is closed and the sums are moved out, so finish() is meaningful only once.
    boundary();
    return std::move(m_measured);
}

int64_t PartSizeModel::addedAudioBytes(uint32_t frames, double frameRate,
                                       int32_t audioBitsPerSecond) {
    if (frameRate <= 0) return 0;
    // For 25 frames at 25 fps and 128,000 bits per second, this gives 128,000 bits, which is
    // 16,000 bytes.
    const int64_t audioBits = getOvrBits(frames, audioBitsPerSecond, 0, frameRate);
    return roundHalfEven(static_cast<long double>(audioBits) / 8);
}

PartSizeModel::PartSizeModel(MeasuredFrames frames, const std::vector<uint32_t>& keyFrames,
                             double frameRate, int32_t audioBitsPerSecond,
                             ContainerOverhead overhead)
    : m_frames(std::move(frames)),
      m_frameRate(frameRate),
      m_audioBitsPerSecond(audioBitsPerSecond),
      m_overhead(overhead) {
    const uint32_t count = m_frames.frameCount();
    // There are count + 1 entries, so predict can take differences at any boundary, including the
    // end.
    m_keysBefore.assign(static_cast<size_t>(count) + 1, 0);
    auto key = keyFrames.begin();
    for (uint32_t frame = 0; frame < count; ++frame) {
        while (key != keyFrames.end() && *key < frame) ++key;
        const bool isKey = key != keyFrames.end() && *key == frame;
        m_keysBefore[frame + 1] = m_keysBefore[frame] + (isKey ? 1 : 0);
    }
}

// Needs first ≤ end ≤ frameCount(), since both are used as list indices.
int64_t PartSizeModel::predict(uint32_t first, uint32_t end) const {
    const auto inRange = [&](const std::vector<int64_t>& before) {
        return before[end] - before[first];
    };
    const uint32_t frames = end - first;
    int64_t bytes = inRange(m_frames.bytesBefore) + m_overhead.fixedBytes;
    const int64_t videoPackets =
        m_frames.videoPacketsBefore.empty() ? frames : inRange(m_frames.videoPacketsBefore);
    bytes += videoPackets * m_overhead.bytesPerVideoPacket;
    if (!m_frames.audioPacketsBefore.empty())
        bytes += inRange(m_frames.audioPacketsBefore) * m_overhead.bytesPerAudioPacket;
    bytes +=
        static_cast<int64_t>(m_keysBefore[end] - m_keysBefore[first]) * m_overhead.bytesPerKeyFrame;
    // Time-based terms need a rate. Without one, audio and per-second bytes add nothing.
    if (m_frameRate > 0) {
        const int64_t audioBits = getOvrBits(frames, m_audioBitsPerSecond, 0, m_frameRate);
        bytes += roundHalfEven(static_cast<long double>(audioBits) / 8);
        bytes += roundHalfEven(static_cast<long double>(frames) / m_frameRate *
                               m_overhead.bytesPerSecond);
    }
    return bytes;
}

PartSizePredictor PartSizeModel::predictor() const {
    // Captures this, not a copy, so calls after the model is gone are invalid.
    return [this](uint32_t first, uint32_t end) { return predict(first, end); };
}

}  // namespace splicor
