#pragma once

// std::to_chars for double (shortest, shortest fixed, and with a precision)
// for the C++ library of Debian's emscripten (libc++ 13), which declares them
// but does not have them. The web build includes this before every model and
// run-layer source; native builds never see it. The shortest text is the
// native library's: the fewest significant digits that read back (strtod,
// correctly rounded) as the same double, laid out as %f or %e would lay them
// out (a whole number in %f with all its digits), the shorter of the two and
// %f on a tie; "inf", "-inf", "nan". Held to the native library's text by the
// threshold probe's comparison (tests/threshold_probe.cpp).

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace coordgame::compat {

// The shortest digits of `value` (finite, non-negative) and the decimal
// exponent of the first: value = 0.d1d2d3... * 10^(exponent + 1).
inline void ShortestDigits(double value, std::string& digits, int& exponent) {
  char text[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  const char* e = std::strchr(text, 'e');
  exponent = std::atoi(e + 1);
  digits.clear();
  for (const char* c = text; c != e; ++c) {
    if (*c != '.') digits += *c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// %f's layout of the shortest digits; a whole number is written out exactly,
// every digit of its value, as the native library does.
inline std::string FixedLayout(double value, const std::string& digits, int exponent) {
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  if (exponent + 1 >= count) {
    char whole[320];
    std::snprintf(whole, sizeof whole, "%.0f", value);
    return whole;
  }
  return digits.substr(0, static_cast<std::size_t>(exponent + 1)) + '.' +
         digits.substr(static_cast<std::size_t>(exponent + 1));
}

inline std::string ScientificLayout(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += '.' + digits.substr(1);
  char power[8];
  std::snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return text + power;
}

inline std::to_chars_result Put(char* first, char* last, const std::string& text) {
  if (last - first < static_cast<std::ptrdiff_t>(text.size())) return {last, std::errc::value_too_large};
  std::memcpy(first, text.data(), text.size());
  return {first + text.size(), std::errc()};
}

// `fixedOnly`: chars_format::fixed; otherwise the plain overload.
inline std::to_chars_result ToChars(char* first, char* last, double value, bool fixedOnly) {
  std::string sign = std::signbit(value) ? "-" : "";
  if (value != value) return Put(first, last, sign + "nan");
  const double magnitude = std::fabs(value);
  if (magnitude == HUGE_VAL) return Put(first, last, sign + "inf");
  if (magnitude == 0.0) return Put(first, last, sign + "0");
  std::string digits;
  int exponent = 0;
  ShortestDigits(magnitude, digits, exponent);
  const std::string fixed = FixedLayout(magnitude, digits, exponent);
  if (fixedOnly) return Put(first, last, sign + fixed);
  const std::string scientific = ScientificLayout(digits, exponent);
  return Put(first, last, sign + (fixed.size() <= scientific.size() ? fixed : scientific));
}

}  // namespace coordgame::compat

namespace std {

inline to_chars_result to_chars(char* first, char* last, double value) {
  return coordgame::compat::ToChars(first, last, value, false);
}

inline to_chars_result to_chars(char* first, char* last, double value, chars_format format) {
  return coordgame::compat::ToChars(first, last, value, format == chars_format::fixed);
}

// With a precision the standard's text is printf's, which this library's
// printf writes exactly (every digit of the double's value).
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format,
                                int precision) {
  const char* spec = format == chars_format::fixed ? "%.*f" : format == chars_format::scientific ? "%.*e" : "%.*g";
  char text[1100];
  std::snprintf(text, sizeof text, spec, precision, value);
  return coordgame::compat::Put(first, last, text);
}

}  // namespace std
