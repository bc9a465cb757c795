// Sizes, running times and counts of parts as a user gives them: "--part-size 1.5 GB",
// "--part-size cd700", "--part-time 2:20", "--parts 3", and the capacities of the parts each kind
// of plan asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planning/Plan.h"

namespace splicor {

// A number read from the command line or the write box, or why it is not one.
struct ParsedNumber {
    std::optional<int64_t> value;
    std::string error;  // a usage error for the option, when value is empty
};

// Bytes: a number, optionally with a decimal point, and optionally a unit after it (spaces
// allowed between): K, M, G, KiB, MiB, GiB 1024-based (K, M, G as the CD sizes are), KB, MB, GB
// 1000-based (as GNU dd counts), B bytes; or one of the names cd650, cd700, cd800, cd900 (the CD
// sizes of the plan), dvd (4,700,000,000), dvd-dl (8,543,666,176), bd25 (25,025,314,816), bd50
// (50,050,629,632) or fat32 (4 GiB − 1). Letters in either case. A fraction of a byte is dropped
// (a limit is not exceeded); at least 1 byte. `subject` names the field in the messages.
ParsedNumber parsePartSize(std::string_view text, std::string_view subject = "--part-size");

// The forms parsePartSize takes, for a help text: "K, M, G or KiB, …".
std::string partSizeForms();

// A running time in seconds, or why it is not one.
struct ParsedSeconds {
    std::optional<double> seconds;
    std::string error;
};

// A time: seconds ("140", "140s", "2.5"), with units ("10m", "1h", "1h30m", "1m30.5s"), or
// clock fields ("2:20", "1:02:03", "0:59.5"; each field after the first below 60). Letters in
// either case, spaces around allowed. allowZero: 0 is a time (a moment) rather than a limit.
ParsedSeconds parseDuration(std::string_view text, std::string_view subject,
                            bool allowZero = false);

// A part's running time limit: a time above 0 (parseDuration).
inline ParsedSeconds parsePartTime(std::string_view text) {
    return parseDuration(text, "--part-time");
}

// Where --cut-at asks to cut: a time (seconds) or a frame number.
struct CutPoint {
    std::optional<double> seconds;
    std::optional<uint32_t> frame;
};
struct ParsedCutPoints {
    std::vector<CutPoint> points;
    std::string error;  // a usage error, when points is empty
};

// A comma list of times (as parseDuration, above 0) and frames ("f1500"): "10:00,20:00".
ParsedCutPoints parseCutPoints(std::string_view text);

// A number of parts from 1 to kMaxPartCount.
inline constexpr int64_t kMaxPartCount = 1'000'000;
ParsedNumber parsePartCount(std::string_view text);

// The capacities of the parts of a CD plan that fits, first to last: a CD each, half a CD for a
// half-filled one, in the order of the plan's layout (½, 1, 1, ½ for three CDs, first half).
std::vector<int64_t> cdPartCapacities(const Plan& plan, int64_t cdSizeMB);

}  // namespace splicor
