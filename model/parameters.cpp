/*
 * Turns typed text into range-checked parameter values, and values back into text, by walking one
 * constant table. Each row pairs a member pointer with its limits and wording, so the functions
 * need no case per parameter. Text passes through ReadParameterValue, then the row's Allows, and
 * only then Set; a refusal at either check becomes the row's Rule sentence. ParameterError applies
 * the same limits to a set that is already filled in. The table never changes, so the rows handed
 * out by the lookups stay valid for the whole run.
 */
#include "model/parameters.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace coordgame {
namespace {

// As an upper limit this admits every finite double and still refuses infinity, so a noise typed
// as "1e999", which reads as infinity, fails Allows.
constexpr double Largest = std::numeric_limits<double>::max();

// The rule texts name the limits as FormatParameterValue writes them.
const ParameterRow Rows[] = {
    {ParameterField::Side, "side", "side", "L", "Side L", "lattice side L", "side",
     "Lattice side L: L x L sites, periodic, a step is L x L updates; 4 to 16384",
     "a whole number from 4 to 16384", &Parameters::side, nullptr, MinSide, MaxSide},
    {ParameterField::Temptation, "temptation", "temptation", "T", "Temptation T", "temptation T",
     "temptation T", "Temptation T, the payoff of D meeting C; R = 1 and P = 0",
     "a finite number from -1000000 to 1000000", nullptr, &Parameters::temptation, -MaxPayoff,
     MaxPayoff},
    {ParameterField::Sucker, "sucker", "sucker", "S", "Sucker S", "sucker's payoff S",
     "sucker's payoff S", "Sucker's payoff S, the payoff of C meeting D",
     "a finite number from -1000000 to 1000000", nullptr, &Parameters::sucker, -MaxPayoff,
     MaxPayoff},
    {ParameterField::Noise, "noise", "noise", "K", "Noise K", "noise K", "noise K",
     "Noise K > 0 of the switching probability", "a finite number of at least 1e-300", nullptr,
     &Parameters::noise, MinNoise, Largest},
    {ParameterField::InitialC, "initial_c", "initial-c", "c0", "Initial C share",
     "initial C share c0", "initial C share", "Share of C in the initial state, 0 to 1",
     "a number from 0 to 1", nullptr, &Parameters::initialC, 0.0, 1.0},
    {ParameterField::Seed, "seed", "seed", "seed", "Seed", "seed", "seed",
     "Seed of the generator, 1 to 2147483646", "a whole number from 1 to 2147483646",
     &Parameters::seed, nullptr, MinSeed, MaxSeed},
};

// Checks the number of rows only. Their order must also follow ParameterField, because
// ParameterRowOf uses the enumerator as an index.
static_assert(std::size(Rows) == ParameterCount);

// The C locale, for reading numbers the same way under any user locale.
locale_t CLocale() {
  // Created on the first call and kept for the life of the process, so no caller frees it.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

}  // namespace

double ParameterRow::Get(const Parameters& parameters) const {
  return IsWhole() ? static_cast<double>(parameters.*whole) : parameters.*real;
}

void ParameterRow::Set(Parameters& parameters, double value) const {
  if (IsWhole()) {
    // The cast is defined only for values within int32, hence the need to pass Allows first; it
    // would drop any fraction.
    parameters.*whole = static_cast<std::int32_t>(value);
  } else {
    parameters.*real = value;
  }
}

std::string ParameterRow::FormatValue(double value) const { return FormatParameterValue(value); }

std::string ParameterRow::Rule(std::string_view given) const {
  return std::string(name) + " is " + std::string(given) + "; it must be " + allowed;
}

std::span<const ParameterRow> ParameterTable() { return Rows; }

const ParameterRow& ParameterRowOf(ParameterField field) {
  return Rows[static_cast<std::size_t>(field)];
}

const ParameterRow* FindParameterOption(std::string_view option) {
  for (const ParameterRow& row : Rows) {
    if (option == row.option) return &row;
  }
  return nullptr;
}

const ParameterRow* FindParameterKey(std::string_view key) {
  for (const ParameterRow& row : Rows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

std::string FormatParameterValue(double value) {
  // Room for the longest fixed forms: the largest double has 309 digits, and tiny ones need over
  // 300 zeros after the point.
  char text[400];
  const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  // 1000000 stays in plain digits here, where the shortest form would be "1e+06"; 1e-300 takes 302
  // characters and falls through.
  if (fixed.ec == std::errc() && fixed.ptr - text <= 20) return std::string(text, fixed.ptr);
  const auto shortest = std::to_chars(text, text + sizeof text, value);
  return std::string(text, shortest.ptr);
}

std::string ParameterRule(ParameterField field, const std::string& given) {
  return ParameterRowOf(field).Rule(given);
}

std::string ParameterError(const Parameters& p) {
  // Table order decides which error is reported when several values are invalid.
  for (const ParameterRow& row : Rows) {
    const double value = row.Get(p);
    if (!row.Allows(value)) return row.Rule(row.FormatValue(value));
  }
  return "";
}

std::optional<double> ReadDecimal(std::string_view text) {
  // strtod would skip leading white space; a number typed has none.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return {};
  // A string_view need not end in a null character, which strtod_l relies on to stop.
  const std::string terminated(text);
  char* end = nullptr;
  const double value = strtod_l(terminated.c_str(), &end, CLocale());
  // Refuses "0.5x", where reading stops at the x, and "abc", where it never leaves the start.
  if (end != terminated.c_str() + terminated.size()) return {};
  return value;
}

std::optional<std::int64_t> ReadWholeNumber(std::string_view text) {
  // from_chars takes a minus but no plus.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // Without the digit check "+-5" would pass, since dropping the plus leaves a valid "-5".
  if (text.empty() || (plus && !std::isdigit(static_cast<unsigned char>(text.front())))) return {};
  std::int64_t value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The status catches overflow and text without digits; the end pointer catches leftovers, so
  // "420.0" is no whole number.
  if (status != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

std::optional<double> ReadParameterValue(const ParameterRow& row, std::string_view text) {
  if (!row.IsWhole()) return ReadDecimal(text);
  const std::optional<std::int64_t> value = ReadWholeNumber(text);
  if (!value) return {};
  // Beyond 32 bits a whole number is out of every whole row's range; the
  // nearest double keeps it out.
  return static_cast<double>(*value);
}

std::string ReadParameter(const ParameterRow& row, std::string_view text, Parameters& parameters) {
  const std::optional<double> value = ReadParameterValue(row, text);
  // Side typed as "3" parses but is below 4, giving "side is 3; it must be a whole number from 4
  // to 16384".
  if (!value || !row.Allows(*value)) return row.Rule(text.empty() ? "empty" : text);
  row.Set(parameters, *value);
  return "";
}

}  // namespace coordgame
