// Why a file goes another way than our own readers' and copies' (a decline, or a fallback to
// libavformat or to a fitted model), told on standard error.
#pragma once

#include <string>

namespace splicor::media {

// Who tells: our own readers and copies, or the libavformat side.
enum class NoteFrom { ownReaders, libav };

// "PROGRAM: FILE: WHY" on standard error, once a process for each file and reason: a file that
// is read again (the analysis, then the plan, then the writing) is not told of again.
void noteFallback(const std::string& fileName, const std::string& why, NoteFrom from);

// In splicor-cli's media module, whose own readers' notes splicor-cli's copy of those readers
// said before it (the module keeps its own, hidden, copy of them and of the notes said).
void leaveOwnReaderNotesToTheProgram();

}  // namespace splicor::media
