// The Analysis (and the sizes the plan takes) of a movie's packet list, whichever reader gave it.
#pragma once

#include "media/MediaAnalysis.h"
#include "media/MediaIndex.h"

namespace splicor::media {

// Throws AnalysisError for a movie without video or of more frames than a plan counts.
MediaAnalysis analysisOfIndex(const MediaIndex& index);

}  // namespace splicor::media
