// Writes one part file of a copy writer: small pieces gathered in a buffer, the source's bytes
// copied inside the kernel (copy_file_range), through memory where the kernel cannot; progress,
// stop requests and the disk's write-behind on the way. A stretch that the layout put at the
// source's offset within a block goes to the kernel in whole blocks, which XFS, btrfs and their
// kind share rather than copy; its head and tail within their blocks go through memory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "media/MediaIndex.h"
#include "media/PartFiles.h"
#include "media/ReadFully.h"
#include "media/SharedExtents.h"

namespace splicor::media {

class PartSink {
public:
    // Bytes copied between looks at the stop request.
    static constexpr int64_t kCopyStep = int64_t{64} << 20;
    static constexpr int64_t kBlock = kShareBlock;

    // Writes into the open part file (not owned); path names it in messages.
    PartSink(const std::string& path, int file, int source, int64_t total,
             const MediaProgress& progress, const std::stop_token& stop, int64_t& done)
        : m_path(path),
          m_file(file),
          m_source(source),
          m_total(total),
          m_progress(progress),
          m_stop(stop),
          m_done(done) {}

    std::vector<unsigned char>& buffer() { return m_buffer; }
    int64_t written() const { return m_written + static_cast<int64_t>(m_buffer.size()); }

    void flush() {
        const unsigned char* data = m_buffer.data();
        size_t left = m_buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(m_file, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot write");
            data += n;
            left -= static_cast<size_t>(n);
            advance(n);
        }
        m_buffer.clear();
    }

    // The source's bytes [from, from + length) appended. Where the part and the source agree
    // within a block, the kernel gets only whole blocks: a file system shares only those.
    void copy(int64_t from, int64_t length) {
        if (length <= 0) return;
        const int64_t at = written();
        if ((from - at) % kBlock != 0 || length < kBlock) {
            copyInKernel(from, length);
            return;
        }
        const int64_t head = std::min(length, (kBlock - at % kBlock) % kBlock);
        read(from, head);
        const int64_t middle = (length - head) / kBlock * kBlock;
        copyInKernel(from + head, middle);
        read(from + head + middle, length - head - middle);
    }

    // Bytes of this part that the kernel copied (shared, where the file system could).
    int64_t copiedInKernel() const { return m_inKernel; }

    void close() { flush(); }

    // The source's bytes [from, from + length) appended to the buffer, to be changed there.
    void read(int64_t from, int64_t length) {
        const size_t start = m_buffer.size();
        m_buffer.resize(start + static_cast<size_t>(length));
        if (!readFully(m_source, from, m_buffer.data() + start, static_cast<size_t>(length)))
            throw MediaError("the source changed while it was copied");
    }

private:
    void copyInKernel(int64_t from, int64_t length) {
        flush();
        while (length > 0) {
            if (m_stop.stop_requested()) throw Stopped();
            const size_t step = static_cast<size_t>(std::min(length, kCopyStep));
            ssize_t n = -1;
            if (!m_copyUnsupported) {
                off64_t at = from;
                n = ::copy_file_range(m_source, &at, m_file, nullptr, step, 0);
                // Older kernels copy within one file system only: through memory, then.
                m_copyUnsupported = n < 0 && (errno == EXDEV || errno == ENOSYS ||
                                              errno == EOPNOTSUPP || errno == EINVAL);
                if (n > 0) m_inKernel += n;
            }
            if (m_copyUnsupported) n = copyThroughMemory(from, step);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("cannot write");
            if (n == 0)
                throw MediaError("the source ended at byte " + std::to_string(from) +
                                 " while it was copied");
            from += n;
            length -= n;
            advance(n);
        }
    }

    ssize_t copyThroughMemory(int64_t from, size_t size) {
        if (m_memory.empty()) m_memory.resize(1 << 20);
        size = std::min(size, m_memory.size());
        ssize_t got = 0;
        do got = ::pread(m_source, m_memory.data(), size, from);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw MediaError(std::string("cannot read the source: ") + std::strerror(errno));
        size_t left = static_cast<size_t>(got);
        const unsigned char* data = m_memory.data();
        while (left > 0) {
            const ssize_t n = ::write(m_file, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            data += n;
            left -= static_cast<size_t>(n);
        }
        return got;
    }

    void advance(int64_t bytes) {
        m_written += bytes;
        m_done += bytes;
        if (m_written - m_behind >= kWriteBehindStep) {
            writeBehind(m_file, m_behind, m_written);
            m_behind = m_written;
        }
        if (!m_progress) return;
        const int percent = static_cast<int>(std::min<int64_t>(99, m_done * 100 / m_total));
        if (percent != m_lastPercent) m_progress(m_lastPercent = percent);
    }

    [[noreturn]] void fail(const char* what) {
        const int error = errno;
        if (m_stop.stop_requested()) throw Stopped();
        throw MediaError(std::string(what) + " " + m_path + ": " + std::strerror(error));
    }

    // Bytes written that the disk is asked to take in the background.
    static constexpr int64_t kWriteBehindStep = int64_t{8} << 20;

    std::string m_path;
    int m_file;
    int m_source;
    int64_t m_total;
    const MediaProgress& m_progress;
    const std::stop_token& m_stop;
    int64_t& m_done;
    int64_t m_written = 0;
    int64_t m_behind = 0;
    int64_t m_inKernel = 0;
    int m_lastPercent = -1;
    bool m_copyUnsupported = false;
    std::vector<unsigned char> m_buffer;
    std::vector<unsigned char> m_memory;
};

// A copy writer's parts, laid out before the first byte is written.
struct PartsLaidOut {
    const char* container = "";  // as partPaths names it
    std::vector<int64_t> firstFrames;
    int64_t frameCount = 0;
    std::vector<int64_t> bytes;  // each part's size as laid out
};

// What every copy writer does around its own bytes: the names checked, each part written by
// writePart(part, sink) into a file without a name and held to its laid-out size, the source
// checked unchanged, and all named at once. Throws MediaError; nothing is left behind.
std::vector<WrittenPart> writeLaidOutParts(
    const SourceFile& file, const PartsLaidOut& parts, const std::string& outputDir,
    const std::string& stem, bool force, const MediaProgress& progress, std::stop_token stop,
    const std::function<void(size_t part, PartSink& sink)>& writePart);

}  // namespace splicor::media
