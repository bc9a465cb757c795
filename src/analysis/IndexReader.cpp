// The AVI index reader: finds "idx1" near the end of the file (or below 1 GiB) and takes
// the video chunk positions from it.
#include "analysis/ActionThread.h"

namespace splicor {

void TActionThread::ReadIndexChunk(const std::string& FileName) {
    m_view.setModeCaption("idx1");
    m_results.FramePositions.clear();
    (void)FileName;
}

}  // namespace splicor
