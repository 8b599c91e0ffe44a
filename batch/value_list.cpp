/*
 * Turns the text of one option into numbers without binary rounding on the way. Each comma item is
 * split at its colons and each part read as a whole mantissa with a power of ten; a range is then
 * brought to one common exponent, so that its start, step and count are whole numbers. Each grid
 * value goes back to decimal text, which std::from_chars turns into the double or the 64-bit
 * integer. The first refusal sets `error` and passes false up through the helpers, and the caller
 * gets nullopt, not the values read so far. Duplicates are looked for last, over the whole list.
 */
#include "batch/value_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "model/parameters.h"
#include "run/quote.h"

namespace coordgame {
namespace {

using Wide = __int128;

// Scaled integers stay below 10^36, well inside 128 bits, so that the sum
// start + i * step of any two of them cannot overflow.
constexpr int MaxDigits = 36;

Wide PowerOfTen(int exponent) {
  Wide power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// Zero has no digits here, so a mantissa of 0 passes the width check in ReadItem with a shift of
// up to MaxDigits.
int DigitCount(Wide value) {
  int digits = 0;
  for (; value != 0; value /= 10) ++digits;
  return digits;
}

// A decimal number exactly: mantissa * 10^exponent.
struct Decimal {
  Wide mantissa = 0;
  int exponent = 0;
};

// [+-]digits[.digits][e[+-]digits], or only the digits when `integer`.
std::optional<Decimal> ReadDecimal(std::string_view text, bool integer) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  Decimal number;
  int digits = 0, significant = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point && !integer) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++digits;
    // Leading zeros use up none of the MaxDigits, but after the point they still move the
    // exponent: 0.05 becomes mantissa 5, exponent -2. Later zeros count, so 0.50 is kept as 50
    // with exponent -2.
    if (number.mantissa == 0 && c == '0') {
      if (point) --number.exponent;
      continue;
    }
    if (++significant > MaxDigits) return std::nullopt;
    number.mantissa = number.mantissa * 10 + (c - '0');
    if (point) --number.exponent;
  }
  if (digits == 0) return std::nullopt;
  if (at < text.size() && !integer && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    int power = 0;
    const char* first = text.data() + at;
    // std::from_chars takes a minus sign but no plus, so a plus is stepped over first.
    if (at < text.size() && text[at] == '+') ++first;
    const auto [end, status] = std::from_chars(first, text.data() + text.size(), power);
    // The bound only keeps the exponent arithmetic small: 1e400 passes here and is refused later,
    // when ReadRealList finds that no double holds it.
    if (status != std::errc() || end == first || power < -400 || power > 400) return std::nullopt;
    at = static_cast<std::size_t>(end - text.data());
    number.exponent += power;
  }
  if (at != text.size()) return std::nullopt;
  // A zero must not drag down the common exponent of a range: with its own exponent kept,
  // 0e-300:1:0.5 would need 1 scaled by 10^300 and be refused as too wide.
  if (number.mantissa == 0) number.exponent = 0;
  if (negative) number.mantissa = -number.mantissa;
  return number;
}

// The remainder of a negative value is zero or negative in C++, so the sign is dropped digit by
// digit and put back at the end.
std::string Digits(Wide value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string text;
  for (; value != 0; value /= 10) {
    const int digit = static_cast<int>(value % 10);
    text.push_back(static_cast<char>('0' + (digit < 0 ? -digit : digit)));
  }
  if (negative) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return text;
}

// The values of one item, exactly, on the common exponent of the item.
struct Grid {
  // Value i is (start + i * step) * 10^exponent, for i from 0 to count - 1.
  Wide start = 0, step = 0;
  std::int64_t count = 0;
  int exponent = 0;
};

bool Fail(std::string& error, std::string_view option, const std::string& text) {
  error = "--" + std::string(option) + " " + text;
  return false;
}

// `room` is what the earlier items of the list have left of MaxListValues. `grid` is filled only
// when the item is accepted.
bool ReadItem(std::string_view option, std::string_view item, bool integer, std::int64_t room,
              Grid& grid, std::string& error) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t colon = item.find(':', from);
    parts.push_back(item.substr(from, colon == std::string_view::npos ? colon : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  const char* kind = integer ? "a whole number" : "a decimal number";
  if (parts.size() > 3) {
    return Fail(error, option,
                "takes a value or a range start:stop[:step], not " + QuoteInput(item));
  }
  // The third entry is the step of 1 that a range of two parts keeps.
  Decimal numbers[3] = {{}, {}, {1, 0}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::optional<Decimal> number = ReadDecimal(parts[i], integer);
    // An empty part, as in "1::3", has no digits and is refused here under its role.
    if (!number) {
      static const char* const roles[] = {"range start", "range stop", "range step"};
      const std::string role = parts.size() == 1 ? "value" : roles[i];
      return Fail(error, option,
                  std::string("needs ") + kind + " as " + role + ", not " + QuoteInput(parts[i]) +
                      (parts.size() == 1 ? "" : " in " + QuoteInput(item)));
    }
    numbers[i] = *number;
  }
  if (parts.size() == 1) {
    if (room < 1) return Fail(error, option, "has more than " + std::to_string(MaxListValues) + " values in all");
    // With a count of 1 the step is only ever multiplied by 0.
    grid = {numbers[0].mantissa, 1, 1, numbers[0].exponent};
    return true;
  }

  const int count = static_cast<int>(parts.size());
  int exponent = numbers[0].exponent;
  for (int i = 1; i < count; ++i) exponent = std::min(exponent, numbers[i].exponent);
  // Without this, 1e2:3e2 would have the common exponent 2 and the step a shift of -2. With it the
  // grid is 100 to 300 in steps of 1, 201 values.
  if (count == 2) exponent = std::min(exponent, 0);  // the step of 1
  Wide scaled[3];
  for (int i = 0; i < 3; ++i) {
    const int shift = numbers[i].exponent - exponent;
    // This has to come before the multiplication: exponents can lie hundreds apart, and such a
    // power of ten does not fit 128 bits.
    if (DigitCount(numbers[i].mantissa) + shift > MaxDigits) {
      return Fail(error, option, "has a range too wide for its step: " + QuoteInput(item));
    }
    scaled[i] = numbers[i].mantissa * PowerOfTen(shift);
  }
  const Wide distance = scaled[1] - scaled[0], step = scaled[2];
  if (step == 0) return Fail(error, option, "has a range with step 0: " + QuoteInput(item));
  if ((distance > 0 && step < 0) || (distance < 0 && step > 0)) {
    return Fail(error, option,
                "has a range whose step leads away from its stop: " + QuoteInput(item) +
                    " (a step of the other sign reaches it)");
  }
  // The division drops a remainder, so a stop off the grid is not reached: 0:1:0.3 scales to 0, 10
  // and 3, and 10 / 3 + 1 gives the 4 values 0, 0.3, 0.6 and 0.9. An equal start and stop give one
  // value, whatever the sign of the step.
  const Wide values = distance / step + 1;
  if (values > room) {
    return Fail(error, option,
                "has more than " + std::to_string(MaxListValues) + " values in all (" +
                    QuoteInput(item) + ")");
  }
  grid = {scaled[0], step, static_cast<std::int64_t>(values), exponent};
  return true;
}

// Every item of the list in turn, each grid value handed to `take` as its
// exact decimal text; false after a refusal.
template <typename Take>
bool ReadList(std::string_view option, std::string_view text, bool integer, std::string& error,
              Take take) {
  if (text.empty()) return Fail(error, option, "needs at least one value");
  std::int64_t values = 0;
  for (std::size_t from = 0;;) {
    const std::size_t comma = text.find(',', from);
    const std::string_view item =
        text.substr(from, comma == std::string_view::npos ? comma : comma - from);
    if (item.empty()) return Fail(error, option, "has an empty item in " + QuoteInput(text));
    Grid grid;
    if (!ReadItem(option, item, integer, MaxListValues - values, grid, error)) return false;
    values += grid.count;
    for (std::int64_t i = 0; i < grid.count; ++i) {
      // For 0.3:0.7:0.1 and i = 3 this is 3 + 3 * 1 with exponent -1, the text "6e-1".
      const std::string decimal =
          Digits(grid.start + static_cast<Wide>(i) * grid.step) + "e" + std::to_string(grid.exponent);
      if (!take(decimal, item)) return false;
    }
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return true;
}

// Sorts a copy, so the caller's list keeps the order it was written in. Values are compared after
// conversion: 0.5 and 0.50 are the same, as are two decimals that round to one double.
template <typename T>
bool RefuseDuplicates(std::string_view option, std::vector<T> values, std::string& error,
                      auto show) {
  std::sort(values.begin(), values.end());
  const auto twice = std::adjacent_find(values.begin(), values.end());
  if (twice == values.end()) return true;
  return Fail(error, option,
              "lists " + show(*twice) +
                  " twice; the same parameters twice would count one result twice");
}

}  // namespace

std::optional<std::vector<double>> ReadRealList(std::string_view option, std::string_view text,
                                                std::string& error) {
  std::vector<double> values;
  const bool ok = ReadList(option, text, false, error, [&](const std::string& decimal, std::string_view item) {
    double value = 0;
    const auto [end, status] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
    // Finite values only also keep NaN out of the sort in RefuseDuplicates, which needs a strict
    // order.
    if (status != std::errc() || end != decimal.data() + decimal.size() || !std::isfinite(value)) {
      return Fail(error, option, "has a value out of the range of a double in " + QuoteInput(item));
    }
    values.push_back(value);
    return true;
  });
  if (!ok || !RefuseDuplicates(option, values, error, FormatParameterValue)) {
    return std::nullopt;
  }
  return values;
}

std::optional<std::vector<std::int64_t>> ReadIntegerList(std::string_view option,
                                                         std::string_view text,
                                                         std::string& error) {
  std::vector<std::int64_t> values;
  const bool ok = ReadList(option, text, true, error, [&](const std::string& decimal, std::string_view item) {
    std::int64_t value = 0;
    const char* last = decimal.data() + decimal.find('e');  // the exponent is always 0
    const auto [end, status] = std::from_chars(decimal.data(), last, value);
    // ReadDecimal lets through up to 36 digits, so a whole number can still be too large for 64
    // bits here.
    if (status != std::errc() || end != last) {
      return Fail(error, option, "has a value out of the 64-bit range in " + QuoteInput(item));
    }
    values.push_back(value);
    return true;
  });
  if (!ok || !RefuseDuplicates(option, values, error,
                               [](std::int64_t value) { return std::to_string(value); })) {
    return std::nullopt;
  }
  return values;
}

}  // namespace coordgame
