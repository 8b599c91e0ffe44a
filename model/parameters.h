#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace coordgame {

// One parameter set of the coordination game; the defaults are the window's
// run. Every value is exactly the double (or integer) given: a decimal typed by
// a user is the double strtod reads from it.
struct Parameters {
  std::int32_t side = 420;   // L, lattice L x L, periodic; MinSide ... MaxSide
  double temptation = 0.5;   // T (payoff of D meeting C); R = 1, P = 0 fixed
  double sucker = -0.4;      // S (payoff of C meeting D)
  double noise = 0.23;       // K > 0; inverse noise c = 1.0 / K in double
  double initialC = 0.01;    // c0 in [0, 1]: a site starts C when its uniform draw u < c0
  std::int32_t seed = 2593;  // MinSeed ... MaxSeed
  bool operator==(const Parameters&) const = default;
};
inline constexpr std::int32_t MinSide = 4, MaxSide = 16384;
inline constexpr std::int32_t MinSeed = 1, MaxSeed = 2147483646;
// T and S lie within +-MaxPayoff, so that no payoff total overflows.
inline constexpr double MaxPayoff = 1e6;
// K is at least MinNoise, so that c = 1 / K is finite.
inline constexpr double MinNoise = 1e-300;
// Monte Carlo steps of a run unless told otherwise: the window's run.
inline constexpr std::int32_t DefaultSteps = 500000;

enum class ParameterField { Side, Temptation, Sucker, Noise, InitialC, Seed };
// Rows of ParameterTable(), one per ParameterField, in the table's order.
inline constexpr std::size_t ParameterCount = 6;
inline constexpr std::array<ParameterField, ParameterCount> AllParameterFields = {
    ParameterField::Side,  ParameterField::Temptation, ParameterField::Sucker,
    ParameterField::Noise, ParameterField::InitialC,   ParameterField::Seed};

// Everything the program says about one parameter, in one row of
// ParameterTable(). The command line, its help and the manual page, the lab's
// fields, the charts' titles, the tables' columns, the JSON keys and every
// error sentence come from here, so a new parameter is one new row (and a
// member of Parameters).
struct ParameterRow {
  ParameterField field;
  const char* key;        // table column and JSON key: "initial_c"
  const char* option;     // command-line option without dashes: "initial-c"
  const char* symbol;     // in chart titles: "c0"
  const char* label;      // the lab's field: "Initial C share"
  const char* axisTitle;  // a chart axis: "initial C share c0"
  const char* name;       // an error sentence's subject: "initial C share"
  const char* help;       // the option's help, without its default
  const char* allowed;    // what the rule allows: "a number from 0 to 1"
  // Exactly one of the two is set: whole numbers are int32 members.
  std::int32_t Parameters::*whole;
  double Parameters::*real;
  // The rule: min <= value <= max (false for NaN); whole rows also integral.
  double min, max;

  bool IsWhole() const { return whole != nullptr; }
  // The member's value; whole numbers are exact in a double.
  double Get(const Parameters& parameters) const;
  // Sets the member; `value` must satisfy Allows.
  void Set(Parameters& parameters, double value) const;
  bool Allows(double value) const { return value >= min && value <= max; }
  // The value as this program writes it: FormatParameterValue's decimal.
  std::string Format(const Parameters& parameters) const { return FormatValue(Get(parameters)); }
  std::string FormatValue(double value) const;
  // "noise K is GIVEN; it must be a finite number of at least 1e-300".
  std::string Rule(std::string_view given) const;
};

// The rows in the order of the tables' columns (and of a sweep's axes).
std::span<const ParameterRow> ParameterTable();
const ParameterRow& ParameterRowOf(ParameterField field);
// The row whose option (without dashes) or key is `name`; null when none.
const ParameterRow* FindParameterOption(std::string_view option);
const ParameterRow* FindParameterKey(std::string_view key);

// Empty when the set is valid; otherwise the first invalid row's Rule with
// the value as FormatParameterValue shows it. Used by every front end.
std::string ParameterError(const Parameters&);

// ParameterRowOf(field).Rule(given).
std::string ParameterRule(ParameterField field, const std::string& given);

// The one formatter of parameter values: plain digits while they stay short
// ("0.0001", "1000000"), otherwise the shortest form ("1e-300"); both read
// back as the same double. "inf" and "nan" for those.
std::string FormatParameterValue(double value);

// The one parser of numbers typed by a user, in the C locale whatever the
// process's locale.
// A decimal exactly as strtod reads the whole text: nothing when the text is
// empty, starts with white space or has anything after the number. "inf",
// "nan" and numbers too large to be finite read as such, for the rule to
// refuse.
std::optional<double> ReadDecimal(std::string_view text);
// Decimal digits with an optional sign; nothing beyond the 64-bit range.
std::optional<std::int64_t> ReadWholeNumber(std::string_view text);

// `text` read as a value of `row`: its number when it is one of the row's
// kind (whole or decimal), whether or not the rule allows it.
std::optional<double> ReadParameterValue(const ParameterRow& row, std::string_view text);

// Reads `text` into the row's member of `parameters`. Empty on success;
// otherwise row.Rule with the text as typed ("empty" for none), and
// `parameters` is left as it was. Pure: no allocation, no system call.
std::string ReadParameter(const ParameterRow& row, std::string_view text, Parameters& parameters);

}  // namespace coordgame
