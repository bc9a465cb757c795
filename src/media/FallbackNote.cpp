// The fallback notes, each said once.
#include "media/FallbackNote.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

namespace splicor::media {
namespace {

// Read without the lock, so it is atomic; once cleared, notes from our own readers are dropped
// before they reach the set of notes said, while libav notes still go out.
std::atomic<bool> g_ownReadersSay{true};

}  // namespace

void noteFallback(const std::string& fileName, const std::string& why, NoteFrom from) {
    if (from == NoteFrom::ownReaders && !g_ownReadersSay) return;
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> said;
    const std::lock_guard<std::mutex> hold(lock);
    // The key is the file and reason alone, so the same pair from either side is printed once a
    // process.
    if (!said.emplace(fileName, why).second) return;
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, fileName.c_str(),
                 why.c_str());
}

// One-way: nothing in this code sets the flag back.
void leaveOwnReaderNotesToTheProgram() { g_ownReadersSay = false; }

}  // namespace splicor::media
