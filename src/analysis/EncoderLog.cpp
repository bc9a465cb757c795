// The DivX 5 two-pass log reader: one line per frame, its 4th TAB field the frame's bits.
#include "analysis/EncoderLog.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "analysis/ActionThread.h"
#include "analysis/InputFile.h"
#include "analysis/NumberText.h"

namespace splicor {
namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kCtrlZ = 26;

// Lines as the log's writer meant them: a line ends at CR (an LF right behind belongs to
// it), a bare LF is an ordinary character, and Ctrl-Z ends the file.
class LogLineReader {
public:
    explicit LogLineReader(InputFile& file) : m_file(file), m_buffer(kBlockSize) {}

    bool atEnd() {
        if (m_pos == m_end) fill();
        return m_pos == m_end || m_buffer[m_pos] == kCtrlZ;
    }

    // The next line without its end; past the end every line is empty.
    std::string_view readLine() {
        m_line.clear();
        for (;;) {
            if (m_pos == m_end && !fill()) return m_line;
            const char* begin = m_buffer.data() + m_pos;
            const char* stop = begin;
            const char* limit = m_buffer.data() + m_end;
            while (stop != limit && *stop != kCR && *stop != kCtrlZ) ++stop;
            m_line.append(begin, stop);
            m_pos += static_cast<size_t>(stop - begin);
            if (stop == limit) continue;
            if (*stop == kCtrlZ) return m_line;  // the file ends here; stay on the Ctrl-Z
            ++m_pos;                             // the CR
            if (m_pos == m_end) fill();
            if (m_pos < m_end && m_buffer[m_pos] == kLF) ++m_pos;
            return m_line;
        }
    }

private:
    static constexpr size_t kBlockSize = 1 << 20;

    bool fill() {
        if (m_eof) return false;
        m_pos = 0;
        m_end = m_file.readAt(m_offset, m_buffer.data(), m_buffer.size());
        m_offset += static_cast<int64_t>(m_end);
        if (m_end == 0) m_eof = true;
        return m_end > 0;
    }

    InputFile& m_file;
    std::vector<char> m_buffer;
    std::string m_line;
    size_t m_pos = 0;
    size_t m_end = 0;
    int64_t m_offset = 0;
    bool m_eof = false;
};

// value × 1.005 rounded to nearest, ties to even, computed exactly as value × 201 ÷ 200.
int64_t scaleByOnePointZeroZeroFive(int64_t value, size_t line) {
    const Int128 product = static_cast<Int128>(value) * 201;
    Int128 quotient = product / 200;
    Int128 remainder = product % 200;
    if (remainder < 0) {
        remainder += 200;
        quotient -= 1;
    }
    if (remainder > 100 || (remainder == 100 && (quotient & 1) != 0)) quotient += 1;
    if (quotient > INT64_MAX || quotient < INT64_MIN)
        throw AnalysisError("line " + std::to_string(line) +
                            ": the frame position × 1.005 lies beyond the 64-bit range");
    return static_cast<int64_t>(quotient);
}

std::string quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

}  // namespace

bool IsValidEncoderLog(const std::string& FileName) {
    char start[100];
    size_t count = 0;
    try {
        InputFile file(FileName);
        count = file.readAt(0, start, sizeof start);
    } catch (const AnalysisError&) {
        return false;
    }
    if (count < sizeof start) return false;
    for (size_t i = 1; i < sizeof start; ++i)
        if (start[i] == kLF && start[i - 1] != kCR) return false;
    return true;
}

void TActionThread::ReadEncoderLog(const std::string& FileName) {
    m_view.setModeCaption("log");
    InputFile file(FileName);
    LogLineReader reader(file);
    auto& positions = m_results.FramePositions;
    positions.clear();
    int64_t sum = 0;

    reader.readLine();
    const std::string_view line2 = reader.readLine();
    const auto total = parseInt32(line2.size() >= 9 ? line2.substr(8, 100) : std::string_view());
    if (!total)
        throw AnalysisError("line 2: no frame total from its 9th character on (" + quoted(line2) + ")");
    for (int i = 0; i < 3; ++i) reader.readLine();

    size_t count = 0;
    while (!reader.atEnd()) {
        if (count % 300 == 0) {
            checkStop();
            setProgress(static_cast<long double>(count) / *total * 100);
        }
        ++count;
        const size_t lineNumber = count + 5;
        std::string_view line = reader.readLine();
        for (int i = 0; i < 3; ++i) {
            const size_t tab = line.find('\t');
            if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
        }
        const size_t tab = line.find('\t');
        const std::string_view field = tab == std::string_view::npos ? std::string_view() : line.substr(0, tab);
        const auto bits = parseInt64(field);
        if (!bits) {
            throw AnalysisError("line " + std::to_string(lineNumber) +
                                (tab == std::string_view::npos
                                     ? std::string(": fewer than four TAB characters")
                                     : ": the frame size in the 4th field is not an integer (" +
                                           quoted(field) + ")"));
        }
        if (__builtin_add_overflow(sum, *bits, &sum))
            throw AnalysisError("line " + std::to_string(lineNumber) +
                                ": the frame sizes add up beyond the 64-bit range");
        positions.push_back(sum);
    }

    for (size_t i = 0; i < positions.size(); ++i)
        positions[i] = scaleByOnePointZeroZeroFive(positions[i], i + 6);
    if (positions.empty()) throw AnalysisError("the log holds no frame line after its 5 header lines");
    if (positions.size() > UINT32_MAX) throw AnalysisError("the log holds more than 4294967295 frames");
    m_results.FrameCount = static_cast<uint32_t>(positions.size());
    m_results.MovieBytes = positions.back() / 8;
}

}  // namespace splicor
