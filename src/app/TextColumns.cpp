// Wrapping, digit groups and clock times for splicor-cli's help and report.
#include "app/TextColumns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace splicor::cli {

std::string wrapped(const std::string& text, size_t firstColumn, size_t indent, size_t width) {
    std::string out;
    size_t column = firstColumn;
    size_t at = 0;
    bool lineStarted = false;
    while (at < text.size()) {
        // A word and the spaces before it.
        const size_t wordStart = text.find_first_not_of(' ', at);
        // Spaces after the last word end the loop and are dropped, so the result never ends in a
        // space.
        if (wordStart == std::string::npos) break;
        const size_t wordEnd = std::min(text.find(' ', wordStart), text.size());
        const std::string gap = text.substr(at, wordStart - at);
        const std::string word = text.substr(wordStart, wordEnd - wordStart);
        // lineStarted keeps the first word where it begins, even when firstColumn already passes
        // width. A word longer than the width therefore sits alone on its line.
        if (lineStarted && column + gap.size() + word.size() > width) {
            // At a break the gap is dropped, so no line ends with the spaces that stood before the
            // moved word.
            out += '\n' + std::string(indent, ' ');
            column = indent;
        } else {
            out += gap;
            column += gap.size();
        }
        out += word;
        column += word.size();
        lineStarted = true;
        at = wordEnd;
    }
    return out;
}

std::string clockTime(double seconds) {
    // Negative seconds count as 0. For example, 3725.4567 s gives 3725457 ms, which prints as
    // "1:02:05.457"; hours are not capped at two digits.
    const auto millis = static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * 1000));
    char text[48];
    std::snprintf(
        text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(millis / 3600000),
        static_cast<long long>(millis / 60000 % 60), static_cast<long long>(millis / 1000 % 60),
        static_cast<long long>(millis % 1000));
    return text;
}

}  // namespace splicor::cli
