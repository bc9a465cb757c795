// Standard output that tells when it loses bytes: every write is checked, none is buffered.
#pragma once

#include <string>
#include <string_view>

namespace splicor::cli {

// Writes all of text to the descriptor (standard output by default), retrying interrupted and
// short writes. Returns the reason it stopped ("No space left on device"), or "" when every
// byte was written. Nothing is buffered, so no flush is left to fail later.
std::string writeAll(std::string_view text, int fd = 1);

// The message splicor-cli prints on standard error when its output was lost.
std::string outputFailure(const std::string& reason);

}  // namespace splicor::cli
