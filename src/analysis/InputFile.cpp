// Read-only input files on POSIX descriptors: shared with writers, never created.
#include "analysis/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace splicor {

InputFile::InputFile(const std::string& fileName) {
    // Opening is retried while a signal interrupts it (EINTR); any other failure throws with the
    // system's reason, and O_CLOEXEC keeps the descriptor from passing into programs started by
    // exec.
    do {
        m_fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) throw AnalysisError(std::string("cannot open the file: ") + std::strerror(errno));
}

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

int64_t InputFile::size() const {
    struct stat status {};
    // Asked anew on each call, so a file that is still growing reports its current length.
    if (::fstat(m_fd, &status) != 0)
        throw AnalysisError(std::string("cannot tell the file's size: ") + std::strerror(errno));
    return static_cast<int64_t>(status.st_size);
}

size_t InputFile::readAt(int64_t offset, void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // pread may deliver fewer bytes than asked, so the loop reads on from offset + done; EINTR
    // retries, and 0 means the end of the file, where the short count is returned: 100 asked with
    // 40 left gives 40.
    while (done < count) {
        const ssize_t got = ::pread(m_fd, out + done, count - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw AnalysisError("cannot read at byte " +
                                std::to_string(offset + static_cast<int64_t>(done)) + ": " +
                                std::strerror(errno));
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void InputFile::readExactly(int64_t offset, void* buffer, size_t count, const char* what) {
    const size_t got = readAt(offset, buffer, count);
    // A short read becomes an error naming what, e.g. "index search window: 1000000 bytes expected
    // at byte 5, 40 found".
    if (got != count)
        throw AnalysisError(std::string(what) + ": " + std::to_string(count) +
                            " bytes expected at byte " + std::to_string(offset) + ", " +
                            std::to_string(got) + " found");
}

}  // namespace splicor
