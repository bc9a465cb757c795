// What a container adds to the bytes of the packets it holds: the plain numbers of a part-size
// model, measured per container against parts that libavformat writes.
#pragma once

#include <cstdint>

namespace splicor {

struct ContainerOverhead {
    int64_t fixedBytes = 0;           // headers, reserved index space, trailer of one part
    int64_t bytesPerVideoPacket = 0;  // chunk or block header and index entry of a video packet
    int64_t bytesPerAudioPacket = 0;  // the same for an audio packet
    int64_t bytesPerKeyFrame = 0;     // cue or sync-sample entries
    int64_t bytesPerSecond = 0;       // cluster or fragment headers that come with running time
};

}  // namespace splicor
