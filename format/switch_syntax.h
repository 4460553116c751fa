// The switch syntax both programs read the same way: the number after a
// switch letter, and what may follow the letter of a numeric switch written
// with '/' (which must stay apart from a path such as "/data.txt"). Which
// letters exist, their ranges and what an unknown one does stay with each
// program.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

namespace vorn {

// A decimal number as the switches give it: leading white space, an
// optional sign, then digits up to the first non-digit; no digits give 0.
// Values past the int range saturate instead of overflowing.
inline int ParseSwitchNumber(std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{INT_MAX} + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Whether `rest`, what follows the letter of a numeric switch written with
// '/', is an optional sign and zero or more digits and nothing else. So
// "/o3", "/m+12" and "/o" are switches ("/o" is "-o", whose missing number
// reads as 0 and is clamped), while "/o3x" and "/ostrich" are names.
constexpr bool IsSwitchNumberForm(std::string_view rest) {
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  return rest.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace vorn
