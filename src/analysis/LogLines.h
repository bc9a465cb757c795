// The lines of a DivX two-pass log as its writer meant them, and the frame field in each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/InputFile.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace splicor {

// A line ends at CR (an LF right behind belongs to it), a bare LF is an ordinary character,
// and Ctrl-Z ends the file. The file is read in blocks that stay in the cache.
class LogLineReader {
public:
    enum class Search { Fastest, Plain };  // Plain for tests: the line first, then its TABs

    // Bytes that can be read from the start of a field readFourthField gives, however short
    // it is (those behind its end are not its own): room for reading a number in one go.
    static constexpr size_t kFieldReadable = 8;

    // beforeRead runs before every block is read, so a long line can still be interrupted.
    LogLineReader(InputFile& file, std::function<void()> beforeRead,
                  Search search = Search::Fastest);

    bool atEnd() { return m_pos == m_end && !fill(); }

    // The next line without its end; past the end every line is empty. The view stays valid
    // until the next call. A line of more than 1 MiB throws AnalysisError.
    std::string_view readLine();

    // The 4th TAB-separated field of the next line (the text between its 3rd and 4th TAB), or
    // false when the line holds fewer than four TABs. A short line is looked at in one go
    // without being copied; the view stays valid until the next call, and kFieldReadable
    // bytes from its start can be read.
    bool readFourthField(std::string_view& field) {
        bool found = false;
        if (fourthFieldInWindow(field, found)) return found;
        return fourthFieldOfLine(field);
    }

private:
    static constexpr size_t kBlockSize = 128 << 10;
    static constexpr size_t kLongestLine = 1 << 20;
    static constexpr size_t kWindow = 64;  // bytes a short line is looked at in

    bool fill();
    bool fourthFieldOfLine(std::string_view& field);

    // The line's end, with the LF behind it, and its TABs all lie in the next kWindow bytes
    // of the block: the field comes from two masks. Otherwise nothing is consumed. Inline, as
    // it runs once a frame. The masks of a window serve every line that ends in it (two of a
    // log's usual lines).
    bool fourthFieldInWindow(std::string_view& field, bool& found) {
#if defined(__x86_64__)
        if (m_search != Search::Fastest) return false;
        const char* p = m_buffer.get() + m_pos;
        size_t shift = m_pos - m_maskPos;
        uint64_t crs = 0;
        // The next CR, and the byte behind it, lie in the masks' window.
        const auto endsInWindow = [&] {
            crs = shift < kWindow ? m_crMask >> shift : 0;
            return crs != 0 && static_cast<size_t>(__builtin_ctzll(crs)) + 1 + shift < kWindow;
        };
        if (!endsInWindow()) {
            if (m_end - m_pos < kWindow) return false;
            masksOf(p, m_crMask, m_tabMask);
            m_maskPos = m_pos;
            shift = 0;
            if (!endsInWindow()) return false;
        }
        const auto length = static_cast<unsigned>(__builtin_ctzll(crs));
        uint64_t tabs = (m_tabMask >> shift) & ((uint64_t{1} << length) - 1);
        ++m_lineNumber;
        m_pos += length + 1;
        if (m_buffer[m_pos] == '\n') ++m_pos;
        tabs &= tabs - 1;
        tabs &= tabs - 1;
        const uint64_t fromThird = tabs;
        tabs &= tabs - 1;
        found = tabs != 0;
        if (found) {
            const auto third = static_cast<size_t>(__builtin_ctzll(fromThird));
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

#if defined(__x86_64__)
    // Bit i of cr is set where p[i] is a CR, of tab where it is a TAB, for the 64 bytes from
    // p. SSE2 is part of every x86-64; wider vectors gain nothing on a line of a few dozen bytes.
    static void masksOf(const char* p, uint64_t& cr, uint64_t& tab) {
        const __m128i crs = _mm_set1_epi8('\r'), tabChars = _mm_set1_epi8('\t');
        auto bits = [](__m128i equal) {
            return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(equal)));
        };
        const auto* v = reinterpret_cast<const __m128i*>(p);
        const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
        const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
        cr = bits(_mm_cmpeq_epi8(a, crs)) | bits(_mm_cmpeq_epi8(b, crs)) << 16 |
             bits(_mm_cmpeq_epi8(c, crs)) << 32 | bits(_mm_cmpeq_epi8(d, crs)) << 48;
        tab = bits(_mm_cmpeq_epi8(a, tabChars)) | bits(_mm_cmpeq_epi8(b, tabChars)) << 16 |
              bits(_mm_cmpeq_epi8(c, tabChars)) << 32 | bits(_mm_cmpeq_epi8(d, tabChars)) << 48;
    }
#endif

    InputFile& m_file;
    std::function<void()> m_beforeRead;
    Search m_search;
    // Not zeroed: every byte used was read. kFieldReadable more bytes than a block behind it.
    std::unique_ptr<char[]> m_buffer;
    char m_shortField[kFieldReadable] = {};  // a short field of a line that spans two blocks
    std::string m_line;
    size_t m_pos = 0;
    size_t m_end = 0;
    int64_t m_offset = 0;
    size_t m_lineNumber = 0;
    // The CRs and TABs of the kWindow bytes from m_maskPos; none once the buffer is refilled.
    size_t m_maskPos = 0;
    uint64_t m_crMask = 0;
    uint64_t m_tabMask = 0;
    bool m_eof = false;
};

}  // namespace splicor
