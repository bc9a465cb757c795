// Number texts, rounding and the time text: one set of rules for controls, settings and logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace splicor {

// Exact products of 64-bit values (GCC and Clang both have it).
__extension__ typedef __int128 Int128;

// A real number: leading blanks, sign, digits, optional "." and digits, optional exponent.
// "." is the decimal point in every locale; nothing may follow.
std::optional<double> parseReal(std::string_view text);

// An integer: leading blanks, sign, decimal digits or hex after "$", "x", "X", "0x", "0X".
// The value (sign included) must fit the width; nothing may follow.
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<int64_t> parseInt64(std::string_view text);

// Round: to nearest, exact halves to the even neighbour. Values beyond int64 saturate.
int64_t roundHalfEven(long double value);

// Trunc: drops the fraction.
int64_t truncToInt(long double value);

// The general number format: shortest form with at most 15 significant digits.
std::string formatGeneral(double value, char decimalPoint = '.');

// "h:nn:ss" of frames / frameRate seconds, rounded to milliseconds, modulo 24 hours.
// frameRate must not be 0.
std::string timeText(uint32_t frames, double frameRate, char separator = ':');

// 1234567 as "1,234,567": exact byte counts in messages and reports.
std::string grouped(int64_t number);

// Round(bytes / 1024 / 1024): a byte count shown in MB.
int64_t bytesToMB(int64_t bytes);

}  // namespace splicor
