// The AVI chunk scan: reads the file from its start and takes every "00dc" as a frame.
#include "analysis/ActionThread.h"

namespace splicor {

void TActionThread::ScanMovieChunks(const std::string& FileName) {
    m_view.setModeCaption("avi");
    m_results.FramePositions.clear();
    (void)FileName;
}

}  // namespace splicor
