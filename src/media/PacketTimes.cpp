// Measuring a packet list by time, exactly: timestamps are compared as fractions, never as
// floating seconds, so a packet at a cut's very time falls where the writer puts it.
#include "media/PacketTimes.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "media/MediaIndex.h"
#include "media/avi/AviFormat.h"

namespace splicor::media {
namespace {

__extension__ typedef __int128 Wide;

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// a in base (an/ad) compared with b in base (bn/bd): negative, zero or positive.
int compareTimes(int64_t a, const MediaStream& as, int64_t b, const MediaStream& bs) {
    const Wide left = static_cast<Wide>(a) * as.timeBaseNum * bs.timeBaseDen;
    const Wide right = static_cast<Wide>(b) * bs.timeBaseNum * as.timeBaseDen;
    return left < right ? -1 : left > right ? 1 : 0;
}

bool hasTimeBase(const MediaStream& stream) {
    return stream.timeBaseNum > 0 && stream.timeBaseDen > 0;
}

}  // namespace

MeasuredFrames measureByTime(const MediaIndex& index, uint32_t frameCount) {
    MeasuredFrames measured;
    if (frameCount == 0) {
        measured.bytesBefore = {0};
        return measured;
    }
    const MediaStream& video = index.streams[index.videoStream];
    const bool avi = index.container == "avi";

    // earliest[f]: the start time of the first key frame from f on, in the video's base (every
    // frame counts as one when none is marked): where a part starting there begins. Between two
    // key frames a packet is measured with the earlier one, as only key frames start parts.
    const bool anyKey = std::any_of(index.packets.begin(), index.packets.end(), [&](const MediaPacket& p) {
        return p.stream == index.videoStream && p.key;
    });
    std::vector<int64_t> earliest(frameCount, kNever);
    for (const MediaPacket& packet : index.packets) {
        if (packet.stream != index.videoStream || packet.frame < 0 || packet.frame >= frameCount ||
            (anyKey && !packet.key))
            continue;
        const int64_t first = avi ? packet.dts : packet.pts;
        const int64_t start = first != kNoTimestamp ? first : avi ? packet.pts : packet.dts;
        if (start != kNoTimestamp) earliest[packet.frame] = start;
    }
    for (size_t f = frameCount - 1; f-- > 0;) earliest[f] = std::min(earliest[f], earliest[f + 1]);

    std::vector<int64_t> bytes(frameCount, 0);
    std::vector<int64_t> others(frameCount, 0);
    int64_t framesSeen = 0;  // in file order, for packets without a time
    int64_t last = 0;        // the previous answer, which a stream's next packet mostly shares
    // The last frame whose earliest start is at or before `time`, or -1.
    const auto frameAt = [&](int64_t time, const MediaStream& stream) -> int64_t {
        const auto startsBy = [&](int64_t f) {
            return earliest[f] != kNever && compareTimes(earliest[f], video, time, stream) <= 0;
        };
        if (startsBy(last) && (last + 1 == frameCount || !startsBy(last + 1))) return last;
        const auto after = std::partition_point(
            earliest.begin(), earliest.end(), [&](int64_t start) {
                return start != kNever && compareTimes(start, video, time, stream) <= 0;
            });
        return (after - earliest.begin()) - 1;
    };
    // An AVI chunk of odd size takes a pad byte, in the parts as in the source.
    const auto sizeOf = [&](const MediaPacket& packet) {
        return avi ? avi::padded(packet.size) : packet.size;
    };
    for (const MediaPacket& packet : index.packets) {
        const MediaStream& stream = index.streams[packet.stream];
        if (packet.stream == index.videoStream) {
            if (packet.frame >= 0 && packet.frame < frameCount)
                bytes[packet.frame] += sizeOf(packet);
            framesSeen = std::max(framesSeen, packet.frame + 1);
            continue;
        }
        if (stream.kind == StreamKind::other) continue;
        const int64_t time = packet.pts != kNoTimestamp ? packet.pts : packet.dts;
        int64_t frame = framesSeen - 1;
        if (time != kNoTimestamp && hasTimeBase(stream) && hasTimeBase(video)) {
            frame = frameAt(time, stream);
            if (frame >= 0) last = frame;
        }
        frame = std::clamp<int64_t>(frame, 0, frameCount - 1);
        bytes[frame] += sizeOf(packet);
        others[frame] += 1;
    }

    // Every frame is a video packet, an AVI's empty drop chunks too.
    measured.bytesBefore.assign(static_cast<size_t>(frameCount) + 1, 0);
    measured.videoPacketsBefore.assign(static_cast<size_t>(frameCount) + 1, 0);
    measured.audioPacketsBefore.assign(static_cast<size_t>(frameCount) + 1, 0);
    for (uint32_t f = 0; f < frameCount; ++f) {
        measured.bytesBefore[f + 1] = measured.bytesBefore[f] + bytes[f];
        measured.videoPacketsBefore[f + 1] = f + 1;
        measured.audioPacketsBefore[f + 1] = measured.audioPacketsBefore[f] + others[f];
    }
    return measured;
}

}  // namespace splicor::media
