// The XviD two-pass statistics reader: one line "type quant kblks mblks ublks length hlength"
// per frame, "#" comments and empty lines between them.
#include "analysis/XvidStats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "analysis/EncoderLog.h"

namespace splicor {
namespace {

constexpr size_t kBlockBytes = 64 << 10;
constexpr size_t kSniffBytes = 64 << 10;
// Seven numbers of at most 18 digits and their blanks fit with room to spare; a longer line
// is no frame line, and is not held in memory to find that out.
constexpr size_t kLongestFrameLine = 256;
constexpr size_t kMaxDigits = 18;  // below 10^18: no overflow while reading
constexpr size_t kReserveLimit = size_t{1} << 20;

struct FrameLine {
    char type = 0;
    int64_t length = 0;
};

std::string quoted(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A line without its LF (a CR before it is dropped here). Empty: no fields at all. Otherwise
// the frame, or the reason it is none.
struct Parsed {
    bool empty = false;
    FrameLine frame;
    std::string error;
};

Parsed parseLine(std::string_view line) {
    static constexpr const char* kNames[] = {"type",  "quant",  "kblks",  "mblks",
                                             "ublks", "length", "hlength"};
    Parsed parsed;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::array<std::string_view, 7> fields;
    size_t count = 0;
    for (size_t i = 0; i < line.size();) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !isBlank(line[end])) ++end;
        if (count < fields.size()) fields[count] = line.substr(i, end - i);
        ++count;
        i = end;
    }
    if (count == 0) {
        parsed.empty = true;
        return parsed;
    }
    if (count != fields.size()) {
        parsed.error = std::to_string(count) + " fields, 7 expected (type quant kblks mblks " +
                       "ublks length hlength)";
        return parsed;
    }
    const std::string_view type = fields[0];
    if (type.size() != 1 || std::strchr("ipbs", type[0]) == nullptr) {
        parsed.error = "the frame type " + quoted(type) + " is none of i, p, b, s";
        return parsed;
    }
    parsed.frame.type = type[0];
    for (size_t f = 1; f < fields.size(); ++f) {
        const std::string_view text = fields[f];
        int64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                parsed.error = std::string("the ") + kNames[f] + " field " + quoted(text) +
                               " is not a whole number of digits";
                return parsed;
            }
            if (text.size() <= kMaxDigits) value = value * 10 + (c - '0');
        }
        if (text.size() > kMaxDigits) {
            parsed.error = std::string("the ") + kNames[f] + " field " + quoted(text) +
                           " has more than 18 digits";
            return parsed;
        }
        if (f == 5) parsed.frame.length = value;
    }
    return parsed;
}

std::string atLine(size_t line) { return "line " + std::to_string(line) + ": "; }

// Lines as xvidcore and ffmpeg write them: LF ends a line, a CR before it is part of the end.
// A comment is skipped as it streams by; any other line is held up to kLongestFrameLine.
class StatsReader {
public:
    StatsReader(InputFile& file, const Progress& progress, std::stop_token stop)
        : m_file(file), m_progress(progress), m_stop(std::move(stop)) {}

    Analysis read() {
        const int64_t fileSize = m_file.size();
        m_analysis.mode = InputMode::encoderLog;
        m_analysis.keyFrames.emplace();
        m_analysis.FramePositions.reserve(std::min<size_t>(
            static_cast<size_t>(std::max<int64_t>(fileSize, 0) / 16), kReserveLimit));
        std::unique_ptr<char[]> block(new char[kBlockBytes]);
        int64_t offset = 0;
        for (;;) {
            throwIfStopped(m_stop);
            reportProgress(m_progress, static_cast<long double>(offset) * 100 /
                                           static_cast<long double>(fileSize));
            const size_t got = m_file.readAt(offset, block.get(), kBlockBytes);
            if (got == 0) break;
            offset += static_cast<int64_t>(got);
            take(std::string_view(block.get(), got));
        }
        if (m_inLine) endLine();
        auto& positions = m_analysis.FramePositions;
        if (positions.empty()) throw AnalysisError("the statistics file holds no frame line");
        m_analysis.FrameCount = static_cast<uint32_t>(positions.size());
        m_analysis.MovieBytes = positions.back() / 8;
        return std::move(m_analysis);
    }

private:
    void take(std::string_view bytes) {
        while (!bytes.empty()) {
            if (!m_inLine) {
                m_inLine = true;
                ++m_lineNumber;
                m_comment = bytes.front() == '#';
                m_line.clear();
            }
            const size_t lf = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, lf);
            if (!m_comment) {
                if (m_line.size() + piece.size() > kLongestFrameLine)
                    throw AnalysisError(atLine(m_lineNumber) + "longer than " +
                                        std::to_string(kLongestFrameLine) +
                                        " bytes: not a frame line");
                m_line.append(piece);
            }
            if (lf == std::string_view::npos) return;
            endLine();
            bytes.remove_prefix(lf + 1);
        }
    }

    void endLine() {
        m_inLine = false;
        if (m_comment) return;
        const Parsed parsed = parseLine(m_line);
        if (parsed.empty) return;
        if (!parsed.error.empty()) throw AnalysisError(atLine(m_lineNumber) + parsed.error);
        auto& positions = m_analysis.FramePositions;
        if (positions.size() == UINT32_MAX)
            throw AnalysisError(atLine(m_lineNumber) + "more than 4294967295 frames");
        // Bytes to bits must stay in range; the scaling checks its own.
        if (parsed.frame.length > INT64_MAX / 8 - m_bytes)
            throw AnalysisError(atLine(m_lineNumber) +
                                "the frame sizes add up beyond the 64-bit range");
        m_bytes += parsed.frame.length;
        if (parsed.frame.type == 'i')
            m_analysis.keyFrames->push_back(static_cast<uint32_t>(positions.size()));
        // The DivX log's units: bits through the end of the frame, × 1.005 for what the movie
        // file adds; the plan then treats both logs alike.
        positions.push_back(scaleByOnePointZeroZeroFive(m_bytes * 8, m_lineNumber));
    }

    InputFile& m_file;
    const Progress& m_progress;
    std::stop_token m_stop;
    Analysis m_analysis;
    std::string m_line;
    size_t m_lineNumber = 0;
    int64_t m_bytes = 0;  // the frames' sizes so far
    bool m_inLine = false;
    bool m_comment = false;
};

}  // namespace

bool looksLikeXvidStats(const std::string& fileName) {
    std::unique_ptr<char[]> start(new char[kSniffBytes]);
    size_t count = 0;
    bool whole = false;
    {
        InputFile file(fileName);
        count = file.readAt(0, start.get(), kSniffBytes);
        whole = count < kSniffBytes || file.size() == static_cast<int64_t>(count);
    }
    std::string_view rest(start.get(), count);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        if (lf == std::string_view::npos && !whole) return false;  // cut off: cannot tell
        const std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (!line.empty() && line.front() == '#') continue;
        if (line.size() > kLongestFrameLine) return false;
        const Parsed parsed = parseLine(line);
        if (parsed.empty) continue;
        return parsed.error.empty();
    }
    return false;
}

Analysis readXvidStats(InputFile& file, const Progress& progress, std::stop_token stop) {
    return StatsReader(file, progress, std::move(stop)).read();
}

}  // namespace splicor
