// Which frame each packet beside the video is measured with: the one the writers route it to.
#pragma once

#include <cstdint>

#include "planning/PartSizeModel.h"

namespace splicor::media {

struct MediaIndex;

// The bytes and packets per frame of frameCount frames, each packet of another stream with the
// key frame a part would have to start at to hold it: the last whose start time (its
// presentation time; an AVI's decoding time) is not after the packet's, as the muxers' writer
// routes audio and subtitles by time. A packet without a time stays with the frame before it in the
// file; packets before the first frame go with frame 0. An AVI's packets count their pad bytes.
MeasuredFrames measureByTime(const MediaIndex& index, uint32_t frameCount);

}  // namespace splicor::media
