// The lines of a DivX two-pass log as its writer meant them, and the frame field in each.
#include "analysis/LogLines.h"

#include <cstring>

#include "analysis/FreshMemory.h"

namespace splicor {
namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kTab = 9;
constexpr char kCtrlZ = 26;

// A line is short: a plain loop beats a library call per field.
size_t findTab(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == kTab) return i;
    return std::string_view::npos;
}

}  // namespace

LogLineReader::LogLineReader(InputFile& file, std::function<void()> beforeRead, Search search)
    : m_file(file),
      m_beforeRead(std::move(beforeRead)),
      m_search(search),
      m_buffer(new char[kBlockSize + kFieldReadable]) {
    std::memset(m_buffer.get() + kBlockSize, 0, kFieldReadable);
    prepareForFilling(m_buffer.get(), kBlockSize, kBlockSize);
}

std::string_view LogLineReader::readLine() {
    ++m_lineNumber;
    m_line.clear();
    bool spanning = false;  // the line began in an earlier block and lives in m_line
    for (;;) {
        if (m_pos == m_end && !fill())
            return spanning ? std::string_view(m_line) : std::string_view();
        const char* begin = m_buffer.get() + m_pos;
        const size_t available = m_end - m_pos;
        const auto* cr = static_cast<const char*>(std::memchr(begin, kCR, available));
        const size_t taken = cr ? static_cast<size_t>(cr - begin) : available;
        m_pos += taken;
        if (!cr) {  // the line goes on in the next block, or the data ends here
            // A log line holds a few numbers; a megabyte without a CR is no log at all and
            // must not fill the memory.
            if (m_line.size() + taken > kLongestLine)
                throw AnalysisError("line " + std::to_string(m_lineNumber) +
                                    " is longer than 1 MiB: not a DivX log line");
            m_line.append(begin, taken);
            spanning = true;
            continue;
        }
        std::string_view line(begin, taken);
        if (spanning) {
            m_line.append(begin, taken);
            line = m_line;
        }
        ++m_pos;  // the CR
        if (m_pos == m_end) {
            // Refilling reuses the buffer under the view: keep the line apart first.
            if (!spanning) {
                m_line.assign(line.data(), line.size());
                line = m_line;
            }
            fill();
        }
        if (m_pos < m_end && m_buffer[m_pos] == kLF) ++m_pos;
        return line;
    }
}

bool LogLineReader::fourthFieldOfLine(std::string_view& field) {
    std::string_view line = readLine();
    for (int i = 0; i < 3; ++i) {
        const size_t tab = findTab(line);
        if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
    }
    const size_t tab = findTab(line);
    if (tab == std::string_view::npos) return false;
    field = line.substr(0, tab);
    // The line may lie in m_line, with nothing readable behind it.
    if (field.size() <= kFieldReadable) {
        std::memcpy(m_shortField, field.data(), field.size());
        field = std::string_view(m_shortField, field.size());
    }
    return true;
}

// The next block; a Ctrl-Z in it is where the data ends, and nothing behind it is read.
bool LogLineReader::fill() {
    if (m_eof) return false;
    m_beforeRead();
    m_pos = 0;
    m_crMask = 0;  // the masks were of the bytes the block replaces
    m_end = m_file.readAt(m_offset, m_buffer.get(), kBlockSize);
    m_offset += static_cast<int64_t>(m_end);
    if (const void* ctrlZ = std::memchr(m_buffer.get(), kCtrlZ, m_end)) {
        m_end = static_cast<size_t>(static_cast<const char*>(ctrlZ) - m_buffer.get());
        m_eof = true;
    }
    if (m_end == 0) m_eof = true;
    return m_end > 0;
}

}  // namespace splicor
