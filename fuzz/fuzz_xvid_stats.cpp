// Fuzzes the XviD statistics reader and the choice of log reader: the input becomes a file
// "x.stats" and runs through TActionThread::Execute. The outcome must agree with a plain
// reference reading of the same bytes, and a failed reading must hand over no analysis.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LogJobCheck.h"
#include "analysis/EncoderLog.h"
#include "analysis/NumberText.h"
#include "analysis/XvidStats.h"
#include "support/RecordingListener.h"

namespace {

using splicor::Int128;

struct Reference {
    bool ok = false;
    std::vector<int64_t> positions;
    std::vector<uint32_t> keyFrames;
};

// One line without its LF: nothing (a comment or blank), a frame, or a failure.
enum class LineKind { Skip, Frame, Bad };

LineKind parse(std::string_view line, char& type, int64_t& length) {
    if (!line.empty() && line.front() == '#') return LineKind::Skip;
    if (line.size() > 256) return LineKind::Bad;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        fields.push_back(line.substr(start, i - start));
    }
    if (fields.empty()) return LineKind::Skip;
    if (fields.size() != 7) return LineKind::Bad;
    if (fields[0] != "i" && fields[0] != "p" && fields[0] != "b" && fields[0] != "s")
        return LineKind::Bad;
    for (size_t f = 1; f < 7; ++f) {
        if (fields[f].size() > 18) return LineKind::Bad;
        for (char c : fields[f])
            if (c < '0' || c > '9') return LineKind::Bad;
    }
    type = fields[0][0];
    length = std::stoll(std::string(fields[5]));
    return LineKind::Frame;
}

std::vector<std::string_view> lines(std::string_view bytes) {
    std::vector<std::string_view> result;
    while (!bytes.empty()) {
        const size_t lf = bytes.find('\n');
        result.push_back(bytes.substr(0, lf));
        if (lf == std::string_view::npos) break;
        bytes.remove_prefix(lf + 1);
    }
    return result;
}

Reference referenceRead(std::string_view bytes) {
    Reference result;
    Int128 sum = 0;
    for (std::string_view line : lines(bytes)) {
        char type = 0;
        int64_t length = 0;
        const LineKind kind = parse(line, type, length);
        if (kind == LineKind::Bad) return result;
        if (kind == LineKind::Skip) continue;
        sum += length;
        if (sum * 8 > INT64_MAX) return result;
        const Int128 product = sum * 8 * 201;
        Int128 quotient = product / 200;
        const Int128 twiceRest = (product - quotient * 200) * 2;
        if (twiceRest > 200 || (twiceRest == 200 && quotient % 2 != 0)) ++quotient;
        if (quotient > INT64_MAX) return result;
        if (type == 'i') result.keyFrames.push_back(static_cast<uint32_t>(result.positions.size()));
        result.positions.push_back(static_cast<int64_t>(quotient));
    }
    result.ok = !result.positions.empty();
    return result;
}

// The quick look on a file below 64 KiB: its first line that is not skipped is a frame.
bool referenceLooks(std::string_view bytes) {
    for (std::string_view line : lines(bytes)) {
        char type = 0;
        int64_t length = 0;
        const LineKind kind = parse(line, type, length);
        if (kind != LineKind::Skip) return kind == LineKind::Frame;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = splicor::fuzz::scratch().write("x.stats", bytes);

    const bool divx = splicor::IsValidEncoderLog(file);
    const bool looks = splicor::looksLikeXvidStats(file);
    if (size < (64 << 10)) FUZZ_CHECK(looks == referenceLooks(bytes));

    splicor::testing::JobRun run;
    splicor::testing::runJob(file, run);
    FUZZ_CHECK(!run.listener.calls.empty() && run.listener.calls.back() == "finished");
    if (divx) return 0;  // the DivX reader's, fuzzed on its own
    const Reference reference = looks ? referenceRead(bytes) : Reference();
    const splicor::Analysis* results = splicor::fuzz::checkLogJob(
        run, looks, reference.ok ? std::optional(reference.positions) : std::nullopt, true);
    if (results) FUZZ_CHECK(results->keyFrames && *results->keyFrames == reference.keyFrames);
    return 0;
}
