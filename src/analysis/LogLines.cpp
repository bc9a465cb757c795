// The lines of a DivX two-pass log as its writer meant them, and the frame field in each.
#include "analysis/LogLines.h"

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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

#if defined(__x86_64__)
// Bit i is set where p[i] is c, for the 64 bytes from p. SSE2 is part of every x86-64, and
// wider vectors gain nothing on a line of a few dozen bytes.
uint64_t maskOf(const char* p, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
                << (16 * i);
    }
    return mask;
}
#endif

}  // namespace

LogLineReader::LogLineReader(InputFile& file, std::function<void()> beforeRead, Search search)
    : m_file(file), m_beforeRead(std::move(beforeRead)), m_search(search), m_buffer(new char[kBlockSize]) {}

std::string_view LogLineReader::readLine() {
    ++m_lineNumber;
    m_line.clear();
    bool spanning = false;  // the line began in an earlier block and lives in m_line
    for (;;) {
        if (m_pos == m_end && !fill()) return spanning ? std::string_view(m_line) : std::string_view();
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

bool LogLineReader::readFourthField(std::string_view& field) {
    bool found = false;
    if (fourthFieldInWindow(field, found)) return found;
    std::string_view line = readLine();
    for (int i = 0; i < 3; ++i) {
        const size_t tab = findTab(line);
        if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
    }
    const size_t tab = findTab(line);
    if (tab == std::string_view::npos) return false;
    field = line.substr(0, tab);
    return true;
}

// The line's end, with the LF behind it, and its TABs all lie in the next kWindow bytes of
// the block: the field comes from two masks. Otherwise nothing is consumed.
bool LogLineReader::fourthFieldInWindow(std::string_view& field, bool& found) {
#if defined(__x86_64__)
    if (m_search != Search::Fastest || m_end - m_pos < kWindow) return false;
    const char* p = m_buffer.get() + m_pos;
    const uint64_t crs = maskOf(p, kCR);
    if (crs == 0) return false;
    const auto length = static_cast<unsigned>(__builtin_ctzll(crs));
    if (length + 1 >= kWindow) return false;  // the byte behind the CR must be in the window
    uint64_t tabs = maskOf(p, kTab) & ((uint64_t{1} << length) - 1);
    ++m_lineNumber;
    m_pos += length + 1;
    if (m_buffer[m_pos] == kLF) ++m_pos;
    found = __builtin_popcountll(tabs) >= 4;
    if (found) {
        tabs &= tabs - 1;
        tabs &= tabs - 1;
        const auto third = static_cast<size_t>(__builtin_ctzll(tabs));
        tabs &= tabs - 1;
        const auto fourth = static_cast<size_t>(__builtin_ctzll(tabs));
        field = std::string_view(p + third + 1, fourth - third - 1);
    }
    return true;
#else
    (void)field;
    (void)found;
    return false;
#endif
}

// The next block; a Ctrl-Z in it is where the data ends, and nothing behind it is read.
bool LogLineReader::fill() {
    if (m_eof) return false;
    m_beforeRead();
    m_pos = 0;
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
