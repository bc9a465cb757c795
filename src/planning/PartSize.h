// Sizes and counts of parts as a user gives them: "--part-size 700M", "--part-size cd700",
// "--parts 3", and the capacities of the parts each kind of plan asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planning/Plan.h"

namespace splicor {

// A number read from the command line, or why it is not one.
struct ParsedNumber {
    std::optional<int64_t> value;
    std::string error;  // a usage error for the option, when value is empty
};

// Bytes: a whole number, optionally followed by K, M or G (1024-based, as the CD sizes are), or
// one of the names cd650, cd700, cd800, cd900 (the CD sizes of the plan), dvd (4,700,000,000)
// or fat32 (4 GiB − 1). Letters in either case; at least 1 byte.
ParsedNumber parsePartSize(std::string_view text);

// A number of parts from 1 to kMaxPartCount.
inline constexpr int64_t kMaxPartCount = 1'000'000;
ParsedNumber parsePartCount(std::string_view text);

// The capacities of the parts of a CD plan that fits, first to last: a CD each, half a CD for a
// half-filled one, in the order of the plan's layout (½, 1, 1, ½ for three CDs, first half).
std::vector<int64_t> cdPartCapacities(const Plan& plan, int64_t cdSizeMB);

}  // namespace splicor
