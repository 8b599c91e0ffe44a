#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/parameters.h"

namespace coordgame {

// The parameters a run's chart names: the rows of ParameterTable(). Each is
// optional: a table of a single run does not state its parameters, and a
// chart names only what it knows.
using Parameter = ParameterField;
inline constexpr auto AllParameters = AllParameterFields;

struct ChartParameters {
  // The value of each row of ParameterTable(), by its ParameterField; empty
  // when not known.
  std::array<std::optional<double>, ParameterCount> values;

  std::optional<double> Get(Parameter parameter) const { return values[static_cast<std::size_t>(parameter)]; }
  void Set(Parameter parameter, double value) { values[static_cast<std::size_t>(parameter)] = value; }

  // Every parameter of a simulation.
  static ChartParameters Of(const Parameters& parameters);
  // The window's first run: the model's default Parameters.
  static ChartParameters Default();
};

// The row's symbol a title uses ("T", "S", "K", "c0", "L", "seed").
QString ParameterSymbol(Parameter parameter);
// The row's axis title: the parameter in words with its symbol ("temptation T").
QString ParameterAxisTitle(Parameter parameter);
// The row's key, the column of the tables that holds the parameter ("temptation").
QString ParameterColumn(Parameter parameter);

// A value as a reader writes it: FormatParameterValue's decimal with a true
// minus sign ("−0.4").
QString FormatValue(double value);

// "T = 0.5, S = −0.4, K = 0.23, c0 = 0.01, L = 420, seed 2593": the known
// parameters in that order, leaving out those in `except`.
QString DescribeParameters(const ChartParameters& parameters,
                           std::initializer_list<Parameter> except = {});

}  // namespace coordgame
