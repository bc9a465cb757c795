// Fuzzes the log branch of the analysis job: the input becomes a file "x.log" and runs
// through TActionThread::Execute. The validity test and the reading must agree with a plain
// reference reading of the same bytes, and a failed reading must hand over no analysis.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "LogJobCheck.h"
#include "analysis/EncoderLog.h"
#include "analysis/NumberText.h"
#include "support/RecordingListener.h"

namespace {

using splicor::Int128;

// The log's lines: a line ends at CR, with an LF right behind belonging to it; Ctrl-Z ends
// the file.
std::vector<std::string_view> logLines(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const size_t cr = bytes.find('\r');
        lines.push_back(bytes.substr(0, cr));
        if (cr == std::string_view::npos) break;
        bytes.remove_prefix(cr + 1);
        if (!bytes.empty() && bytes.front() == '\n') bytes.remove_prefix(1);
    }
    return lines;
}

bool referenceValid(std::string_view bytes) {
    if (bytes.size() < 100) return false;
    for (size_t i = 1; i < 100; ++i)
        if (bytes[i] == '\n' && bytes[i - 1] != '\r') return false;
    return true;
}

// sum × 1.005 to nearest, ties to even, or nothing beyond 64 bits.
std::optional<int64_t> scaled(int64_t sum) {
    const Int128 product = static_cast<Int128>(sum) * 201;
    Int128 quotient = product / 200;
    Int128 twiceRest = (product - quotient * 200) * 2;
    if (twiceRest > 200 || (twiceRest == 200 && quotient % 2 != 0)) ++quotient;
    if (twiceRest < -200 || (twiceRest == -200 && quotient % 2 != 0)) --quotient;
    if (quotient > INT64_MAX || quotient < INT64_MIN) return std::nullopt;
    return static_cast<int64_t>(quotient);
}

struct Reference {
    std::vector<int64_t> positions;  // empty when the reading fails
    bool anyNegative = false;
};

Reference referenceRead(std::string_view bytes) {
    Reference result;
    const std::vector<std::string_view> lines = logLines(bytes);
    const std::string_view line2 = lines.size() > 1 ? lines[1] : std::string_view();
    if (line2.size() < 9 || !splicor::parseInt32(line2.substr(8, 100))) return result;
    int64_t sum = 0;
    std::vector<int64_t> positions;
    for (size_t i = 5; i < lines.size(); ++i) {
        std::vector<std::string_view> fields;
        std::string_view rest = lines[i];
        for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos;) {
            fields.push_back(rest.substr(0, tab));
            rest.remove_prefix(tab + 1);
        }
        if (fields.size() < 4) return result;
        const auto bits = splicor::parseInt64(fields[3]);
        if (!bits || __builtin_add_overflow(sum, *bits, &sum)) return result;
        result.anyNegative |= *bits < 0;
        const auto position = scaled(sum);
        if (!position) return result;
        positions.push_back(*position);
    }
    result.positions = std::move(positions);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string file = splicor::fuzz::scratch().write("x.log", bytes);

    const bool valid = splicor::IsValidEncoderLog(file);
    FUZZ_CHECK(valid == referenceValid(bytes));

    splicor::testing::JobRun run;
    splicor::testing::runJob(file, run);
    const Reference reference = valid ? referenceRead(bytes) : Reference();
    const splicor::Analysis* results = splicor::fuzz::checkLogJob(
        run, valid, reference.positions.empty() ? std::nullopt : std::optional(reference.positions),
        !reference.anyNegative);
    if (results) FUZZ_CHECK(!results->keyFrames);
    return 0;
}
