// Reads part sizes and counts, and lays out the capacities of a CD plan's parts.
#include "planning/PartSize.h"

#include <array>
#include <cctype>

#include "analysis/NumberText.h"

namespace splicor {
namespace {

// A MB here is 1,048,576 bytes. The CD names, the M and G units and cdPartCapacities all use this
// value.
constexpr int64_t kMB = 1024 * 1024;

struct NamedSize {
    std::string_view name;
    int64_t bytes;
};

// The CD sizes as the plan counts them (MB of 1,048,576 bytes), and the discs' and file
// system's own limits.
constexpr std::array<NamedSize, 9> kNamedSizes{{
    {"cd650", 650 * kMB},
    {"cd700", 700 * kMB},
    {"cd800", 800 * kMB},
    {"cd900", 900 * kMB},
    {"dvd", 4'700'000'000},
    {"dvd-dl", 8'543'666'176},
    {"bd25", 25'025'314'816},
    {"bd50", 50'050'629'632},
    {"fat32", 4 * 1024 * kMB - 1},
}};

struct Unit {
    std::string_view name;
    int64_t bytes;
};

// Units are compared exactly after lower-casing and trimming. So "mb" is 1000-based and "m" is
// 1024-based, and a unit not in this list is refused.
constexpr std::array<Unit, 10> kUnits{{
    {"b", 1},
    {"k", 1024},
    {"kib", 1024},
    {"kb", 1000},
    {"m", kMB},
    {"mib", kMB},
    {"mb", 1'000'000},
    {"g", 1024 * kMB},
    {"gib", 1024 * kMB},
    {"gb", 1'000'000'000},
}};

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Only spaces and tabs are trimmed. An all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Leading decimal digits as a number; none when there are none or they overflow.
std::optional<int64_t> wholeNumber(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        // The check comes before the multiply: value × 10 + d fits exactly when value ≤ (INT64_MAX
        // − d) / 10. Any non-digit, including a sign or a space, refuses the whole text.
        if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as digits and the count of those after the point: "19.5" is 195 and 1.
struct Decimal {
    Int128 digits = 0;
    int fractionDigits = 0;
    bool point = false;
    bool tooLong = false;
};

// The number at the start of text (digits, at most one point, at least one digit); its length
// in *used, or none.
std::optional<Decimal> leadingDecimal(std::string_view text, size_t* used) {
    Decimal number;
    size_t at = 0;
    bool point = false, digit = false;
    // A second point ends the number. So "1.2.3" reads as 1.2 with 3 characters used, and the
    // caller sees ".3" as the rest.
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
        } else if (isDigit(c)) {
            digit = true;
            // 36 digits stay far inside 128 bits; more is no size anyone means.
            if (number.digits > Int128{1} << 120) number.tooLong = true;
            if (!number.tooLong) number.digits = number.digits * 10 + (c - '0');
            if (point) ++number.fractionDigits;
        } else {
            break;
        }
    }
    // A lone "." or a text that starts with a letter gives none. "5." is a number with a point and
    // no fraction digits.
    if (!digit) return std::nullopt;
    number.point = point;
    *used = at;
    return number;
}

}  // namespace

std::string partSizeForms() {
    return "K, M, G or KiB, MiB, GiB (1024-based), KB, MB, GB (1000-based), a decimal point and "
           "spaces allowed (1.5 GB, 700M); or cd650, cd700, cd800, cd900, dvd, dvd-dl, bd25, "
           "bd50, fat32";
}

ParsedNumber parsePartSize(std::string_view text, std::string_view subject) {
    const std::string name(subject);
    const std::string lower = lowerCase(trimmed(text));
    // Named sizes are checked before any number is read, so "cd700" is never taken as digits with
    // a unit.
    for (const auto& named : kNamedSizes)
        if (lower == named.name) return {named.bytes, {}};

    const std::string usage =
        name + " must be a number of bytes, optionally with a unit: " + partSizeForms() + "; not " +
        quoted(text);
    size_t used = 0;
    const std::optional<Decimal> number = leadingDecimal(lower, &used);
    // At most 18 fraction digits keeps the scale below at most 10^18.
    if (!number || number->fractionDigits > 18) return {std::nullopt, usage};
    const std::string_view unitText = trimmed(std::string_view(lower).substr(used));
    int64_t unit = 0;
    for (const auto& known : kUnits)
        if (unitText == known.name) unit = known.bytes;
    // A bare number is counted in bytes.
    if (unitText.empty()) unit = 1;
    if (unit == 0) return {std::nullopt, usage};
    // "1.5" and "1.5 b" are refused, but "1." passes because it has no fraction digits.
    if (unit == 1 && number->fractionDigits > 0)
        return {std::nullopt, name +
                                  " in bytes must be a whole number (or give a unit: 1.5M), "
                                  "not " +
                                  quoted(text)};
    Int128 scale = 1;
    for (int i = 0; i < number->fractionDigits; ++i) scale *= 10;
    // Whole bytes, the fraction dropped: a limit is never exceeded.
    const Int128 bytes = number->tooLong ? Int128{INT64_MAX} + 1 : number->digits * unit / scale;
    if (bytes > INT64_MAX) return {std::nullopt, name + " " + quoted(text) + " is too large"};
    // Truncation can reach 0: "0.0001k" gives 1024 / 10000 = 0, which is refused here.
    if (bytes == 0) return {std::nullopt, name + " must be at least 1 byte, not " + quoted(text)};
    return {static_cast<int64_t>(bytes), {}};
}

ParsedSeconds parseDuration(std::string_view text, std::string_view subject, bool allowZero) {
    const std::string lower = lowerCase(trimmed(text));
    const std::string usage =
        std::string(subject) +
        " must be a time: seconds (140, 140s, 2.5), with units (10m, 1h, 1h30m) or as "
        "H:MM:SS, M:SS (1:02:03, 2:20); not " +
        quoted(text);
    std::string_view rest = lower;
    long double seconds = 0;
    // Any colon chooses the clock form. A unit letter there fails later, at the check for ':'.
    if (lower.find(':') != std::string::npos) {
        // Clock fields: hours, minutes and seconds from the right; only the last has a fraction.
        std::vector<long double> fields;
        while (true) {
            size_t used = 0;
            const std::optional<Decimal> field = leadingDecimal(rest, &used);
            if (!field || field->tooLong) return {std::nullopt, usage};
            rest.remove_prefix(used);
            // The text is already trimmed, so an empty rest means this field was the last. A space
            // after a colon makes the next leadingDecimal fail.
            const bool last = rest.empty();
            if (field->point && !last) return {std::nullopt, usage};
            long double value = static_cast<long double>(field->digits);
            for (int i = 0; i < field->fractionDigits; ++i) value /= 10;
            fields.push_back(value);
            if (last) break;
            if (rest.front() != ':') return {std::nullopt, usage};
            rest.remove_prefix(1);
        }
        // At most three fields are allowed, as in H:MM:SS.
        if (fields.size() > 3) return {std::nullopt, usage};
        // The first field is not bounded, so "90:00" is 5400 s. Only the fields after it must be
        // below 60.
        for (size_t i = 1; i < fields.size(); ++i)
            if (fields[i] >= 60) return {std::nullopt, usage};
        // Fields are folded left to right: "1:02:03" gives (1 × 60 + 2) × 60 + 3 = 3723 s.
        for (long double field : fields) seconds = seconds * 60 + field;
    } else {
        // Numbers with units, largest first; a bare number is seconds.
        int lastUnit = 4;
        while (!rest.empty()) {
            size_t used = 0;
            const std::optional<Decimal> number = leadingDecimal(rest, &used);
            if (!number || number->tooLong) return {std::nullopt, usage};
            rest = trimmed(rest.substr(used));
            // A number with no letter after it counts as seconds. So "1m30" is 90 s, while "10 20"
            // is refused because seconds would repeat.
            int unit = 1;
            long double factor = 1;
            if (!rest.empty() &&
                (rest.front() == 'h' || rest.front() == 'm' || rest.front() == 's')) {
                unit = rest.front() == 'h' ? 3 : rest.front() == 'm' ? 2 : 1;
                factor = unit == 3 ? 3600 : unit == 2 ? 60 : 1;
                rest = trimmed(rest.substr(1));
            } else if (!rest.empty()) {
                return {std::nullopt, usage};
            }
            // Units must strictly decrease. "1h30m" passes, but "30m1h" and "1m1m" are refused.
            if (unit >= lastUnit) return {std::nullopt, usage};
            lastUnit = unit;
            long double value = static_cast<long double>(number->digits);
            for (int i = 0; i < number->fractionDigits; ++i) value /= 10;
            seconds += value * factor;
        }
        // A value still at 4 means no number was read, as for an empty text.
        if (lastUnit == 4) return {std::nullopt, usage};
    }
    // A million hours is beyond any movie; the bound keeps microseconds within 64 bits.
    if (seconds > 3.6e9L)
        return {std::nullopt, std::string(subject) + " " + quoted(text) + " is too long"};
    // Without allowZero, "0" or "0:00" is refused. A negative value cannot arise because no sign
    // is read.
    if (seconds <= 0 && !allowZero)
        return {std::nullopt,
                std::string(subject) + " must be a time above 0, not " + quoted(text)};
    return {static_cast<double>(seconds), {}};
}

ParsedCutPoints parseCutPoints(std::string_view text) {
    ParsedCutPoints parsed;
    const std::string usage =
        "--cut-at must be a comma list of times (10:00, 600s, 1:02:03.5) or frame numbers "
        "(f1500), not " +
        quoted(text);
    std::string_view rest = text;
    while (true) {
        const size_t comma = rest.find(',');
        // With no comma, substr(0, npos) takes the whole rest as the last item.
        const std::string_view item = trimmed(rest.substr(0, comma));
        // A lone "f" is not a frame here; it goes to parseDuration and is refused there.
        if (item.size() > 1 && (item[0] == 'f' || item[0] == 'F')) {
            const std::optional<int64_t> frame = wholeNumber(item.substr(1));
            // Frame numbers run from 1 to UINT32_MAX, so "f0" is refused.
            if (!frame || *frame < 1 || *frame > UINT32_MAX) return {{}, usage};
            parsed.points.push_back({std::nullopt, static_cast<uint32_t>(*frame)});
        } else {
            // An empty item, as in "10:00,", or a time of 0 is refused. parseDuration's own
            // message is replaced by the --cut-at usage.
            const ParsedSeconds time = parseDuration(item, "--cut-at");
            if (!time.seconds) return {{}, usage};
            parsed.points.push_back({time.seconds, std::nullopt});
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return parsed;
}

ParsedNumber parsePartCount(std::string_view text) {
    const std::optional<int64_t> number = wholeNumber(text);
    // Signs and spaces are refused by wholeNumber, so " 3" is not a count.
    if (!number || *number < 1 || *number > kMaxPartCount)
        return {std::nullopt, "--parts must be a whole number from 1 to " +
                                  std::to_string(kMaxPartCount) + ", not " + quoted(text)};
    return {*number, {}};
}

std::vector<int64_t> cdPartCapacities(const Plan& plan, int64_t cdSizeMB) {
    const int64_t cd = cdSizeMB * kMB;
    // CdCount comes in steps of half a CD, so 1.5 CDs is 3 halves.
    int halves = static_cast<int>(plan.CdCount * 2);
    std::vector<int64_t> capacities;
    // The half-first layout opens with half a CD, except for four CDs (then all are whole).
    if (plan.HalfFirstLayout && halves < 8 && halves > 0) {
        capacities.push_back(cd / 2);
        --halves;
    }
    for (; halves >= 2; halves -= 2) capacities.push_back(cd);
    // Without the half-first opening, an odd half goes last: 3 halves give cd, then cd / 2.
    if (halves == 1) capacities.push_back(cd / 2);
    return capacities;
}

}  // namespace splicor
