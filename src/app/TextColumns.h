// Text laid out for an 80-column terminal: words wrapped under a hanging indent.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/NumberText.h"

namespace splicor::cli {

inline constexpr size_t kColumns = 80;

// text's words (split at single spaces; runs of spaces between words are kept on a line) wrapped
// so that no line passes `width` columns, where a word fits; every line but the first starts
// with `indent` spaces, the first is taken to start at column `firstColumn`. No newline at the
// end.
std::string wrapped(const std::string& text, size_t firstColumn, size_t indent,
                    size_t width = kColumns);

using splicor::grouped;

// Seconds as "H:MM:SS.mmm", rounded to the millisecond.
std::string clockTime(double seconds);

}  // namespace splicor::cli
