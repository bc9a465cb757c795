// The measured overhead model of each container src/media writes parts in.
#pragma once

#include <string>

#include "planning/ContainerOverhead.h"

namespace splicor::media {

// The bytes a part written by writeParts adds to its packets, for a movie of one video and one
// audio stream in `container` ("avi", "matroska", "mp4", "mov"); all zero for any other.
ContainerOverhead overheadFor(const std::string& container);

}  // namespace splicor::media
