// The lines of a DivX two-pass log as its writer meant them, and the frame field in each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/InputFile.h"

namespace splicor {

// A line ends at CR (an LF right behind belongs to it), a bare LF is an ordinary character,
// and Ctrl-Z ends the file. The file is read in blocks that stay in the cache.
class LogLineReader {
public:
    enum class Search { Fastest, Plain };  // Plain for tests: the line first, then its TABs

    // beforeRead runs before every block is read, so a long line can still be interrupted.
    LogLineReader(InputFile& file, std::function<void()> beforeRead, Search search = Search::Fastest);

    bool atEnd() { return m_pos == m_end && !fill(); }

    // The next line without its end; past the end every line is empty. The view stays valid
    // until the next call. A line of more than 1 MiB throws AnalysisError.
    std::string_view readLine();

    // The 4th TAB-separated field of the next line (the text between its 3rd and 4th TAB), or
    // false when the line holds fewer than four TABs. A short line is looked at in one go
    // without being copied; the view stays valid until the next call.
    bool readFourthField(std::string_view& field);

private:
    static constexpr size_t kBlockSize = 128 << 10;
    static constexpr size_t kLongestLine = 1 << 20;
    static constexpr size_t kWindow = 64;  // bytes a short line is looked at in

    bool fill();
    bool fourthFieldInWindow(std::string_view& field, bool& found);

    InputFile& m_file;
    std::function<void()> m_beforeRead;
    Search m_search;
    std::unique_ptr<char[]> m_buffer;  // not zeroed: every byte used was read
    std::string m_line;
    size_t m_pos = 0;
    size_t m_end = 0;
    int64_t m_offset = 0;
    size_t m_lineNumber = 0;
    bool m_eof = false;
};

}  // namespace splicor
