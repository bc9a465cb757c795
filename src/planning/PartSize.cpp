// Reads part sizes and counts, and lays out the capacities of a CD plan's parts.
#include "planning/PartSize.h"

#include <array>
#include <cctype>

namespace splicor {
namespace {

constexpr int64_t kMB = 1024 * 1024;

struct NamedSize {
    std::string_view name;
    int64_t bytes;
};

// The CD sizes as the plan counts them: MB of 1,048,576 bytes.
constexpr std::array<NamedSize, 6> kNamedSizes{{
    {"cd650", 650 * kMB},
    {"cd700", 700 * kMB},
    {"cd800", 800 * kMB},
    {"cd900", 900 * kMB},
    {"dvd", 4'700'000'000},
    {"fat32", 4 * 1024 * kMB - 1},
}};

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Leading decimal digits as a number; none when there are none or they overflow.
std::optional<int64_t> wholeNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

ParsedNumber parsePartSize(std::string_view text) {
    const std::string lower = lowerCase(text);
    for (const auto& named : kNamedSizes)
        if (lower == named.name) return {named.bytes, {}};

    const std::string usage =
        "--part-size must be a whole number of bytes, optionally with K, M or G (1024-based), or "
        "one "
        "of cd650, cd700, cd800, cd900, dvd, fat32; not " +
        quoted(text);
    std::string_view digits = lower;
    int64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
                unit = 1024;
                break;
            case 'm':
                unit = kMB;
                break;
            case 'g':
                unit = 1024 * kMB;
                break;
            default:
                break;
        }
        if (unit != 1) digits.remove_suffix(1);
    }
    const std::optional<int64_t> number = wholeNumber(digits);
    if (!number) {
        const bool allDigits =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
        return {std::nullopt, allDigits ? "--part-size " + quoted(text) + " is too large" : usage};
    }
    if (*number > INT64_MAX / unit)
        return {std::nullopt, "--part-size " + quoted(text) + " is too large"};
    if (*number == 0)
        return {std::nullopt, "--part-size must be at least 1 byte, not " + quoted(text)};
    return {*number * unit, {}};
}

ParsedNumber parsePartCount(std::string_view text) {
    const std::optional<int64_t> number = wholeNumber(text);
    if (!number || *number < 1 || *number > kMaxPartCount)
        return {std::nullopt, "--parts must be a whole number from 1 to " +
                                  std::to_string(kMaxPartCount) + ", not " + quoted(text)};
    return {*number, {}};
}

std::vector<int64_t> cdPartCapacities(const Plan& plan, int64_t cdSizeMB) {
    const int64_t cd = cdSizeMB * kMB;
    int halves = static_cast<int>(plan.CdCount * 2);
    std::vector<int64_t> capacities;
    // The half-first layout opens with half a CD, except for four CDs (then all are whole).
    if (plan.HalfFirstLayout && halves < 8 && halves > 0) {
        capacities.push_back(cd / 2);
        --halves;
    }
    for (; halves >= 2; halves -= 2) capacities.push_back(cd);
    if (halves == 1) capacities.push_back(cd / 2);
    return capacities;
}

}  // namespace splicor
