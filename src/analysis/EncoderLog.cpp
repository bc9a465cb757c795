// The DivX 5 two-pass log reader: one line per frame, its 4th TAB field the frame's bits.
#include "analysis/EncoderLog.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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
    // beforeRead runs before every block is read, so a long line can still be interrupted.
    LogLineReader(InputFile& file, std::function<void()> beforeRead)
        : m_file(file), m_beforeRead(std::move(beforeRead)), m_buffer(new char[kBlockSize]) {}

    bool atEnd() { return m_pos == m_end && !fill(); }

    // The next line without its end; past the end every line is empty. The view stays valid
    // until the next call.
    std::string_view readLine() {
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

private:
    static constexpr size_t kBlockSize = 128 << 10;  // small enough to stay in the cache
    static constexpr size_t kLongestLine = 1 << 20;

    // The next block; a Ctrl-Z in it is where the data ends, and nothing behind it is read.
    bool fill() {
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

    InputFile& m_file;
    std::function<void()> m_beforeRead;
    std::unique_ptr<char[]> m_buffer;  // not zeroed: every byte used was read
    std::string m_line;
    size_t m_pos = 0;
    size_t m_end = 0;
    int64_t m_offset = 0;
    size_t m_lineNumber = 0;
    bool m_eof = false;
};

// product ÷ 200 rounded to nearest, ties to even.
template <typename Wide>
Wide divideBy200(Wide product) {
    Wide quotient = product / 200;
    Wide remainder = product % 200;
    if (remainder < 0) {
        remainder += 200;
        quotient -= 1;
    }
    if (remainder > 100 || (remainder == 100 && (quotient & 1) != 0)) quotient += 1;
    return quotient;
}

// value × 1.005 rounded to nearest, ties to even, computed exactly as value × 201 ÷ 200.
int64_t scaleByOnePointZeroZeroFive(int64_t value, size_t line) {
    constexpr int64_t kSmall = int64_t{1} << 55;  // value × 201 still fits in 64 bits
    if (value > -kSmall && value < kSmall) return divideBy200(value * 201);
    const Int128 quotient = divideBy200(static_cast<Int128>(value) * 201);
    if (quotient > INT64_MAX || quotient < INT64_MIN)
        throw AnalysisError("line " + std::to_string(line) +
                            ": the frame position × 1.005 lies beyond the 64-bit range");
    return static_cast<int64_t>(quotient);
}

// A log line is short: a plain loop beats a library call per field.
size_t findTab(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\t') return i;
    return std::string_view::npos;
}

// The frame size: plain digits, as the encoder writes them, are read here; anything else
// goes through the full integer rules.
std::optional<int64_t> frameBits(std::string_view field) {
    if (field.empty() || field.size() > 18) return parseInt64(field);
    int64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return parseInt64(field);
        value = value * 10 + (c - '0');
    }
    return value;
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
    {
        InputFile file(FileName);  // a file that cannot be read is a failure, not a wrong format
        count = file.readAt(0, start, sizeof start);
    }
    if (count < sizeof start) return false;
    for (size_t i = 1; i < sizeof start; ++i)
        if (start[i] == kLF && start[i - 1] != kCR) return false;
    return true;
}

Analysis ReadEncoderLog(InputFile& file, const Progress& progress, std::stop_token stop) {
    LogLineReader reader(file, [&stop] { throwIfStopped(stop); });
    Analysis analysis;
    analysis.mode = "log";
    auto& positions = analysis.FramePositions;
    int64_t sum = 0;

    reader.readLine();
    const std::string_view line2 = reader.readLine();
    const auto total = parseInt32(line2.size() >= 9 ? line2.substr(8, 100) : std::string_view());
    if (!total)
        throw AnalysisError("line 2: no frame total from its 9th character on (" + quoted(line2) +
                            ")");
    for (int i = 0; i < 3; ++i) reader.readLine();
    positions.reserve(static_cast<size_t>(std::clamp(*total, 0, 1 << 22)));  // a hint only

    size_t count = 0;
    while (!reader.atEnd()) {
        if (count % 300 == 0) {
            throwIfStopped(stop);
            reportProgress(progress, static_cast<long double>(count) / *total * 100);
        }
        ++count;
        const size_t lineNumber = count + 5;
        std::string_view line = reader.readLine();
        for (int i = 0; i < 3; ++i) {
            const size_t tab = findTab(line);
            if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
        }
        const size_t tab = findTab(line);
        const std::string_view field =
            tab == std::string_view::npos ? std::string_view() : line.substr(0, tab);
        const auto bits = frameBits(field);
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
    if (positions.empty())
        throw AnalysisError("the log holds no frame line after its 5 header lines");
    if (positions.size() > UINT32_MAX)
        throw AnalysisError("the log holds more than 4294967295 frames");
    analysis.FrameCount = static_cast<uint32_t>(positions.size());
    analysis.MovieBytes = positions.back() / 8;
    return analysis;
}

}  // namespace splicor
