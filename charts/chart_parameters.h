#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace coordgame {

struct Parameters;

// The parameters a run's chart names. Each is optional: a table of a single
// run does not state its parameters, and a chart names only what it knows.
enum class Parameter { Side, Temptation, Sucker, Noise, InitialC, Seed };

// Every parameter, in the order of the tables' columns.
inline constexpr std::array<Parameter, 6> AllParameters = {
    Parameter::Side,  Parameter::Temptation, Parameter::Sucker,
    Parameter::Noise, Parameter::InitialC,   Parameter::Seed};

struct ChartParameters {
  std::optional<double> side;        // L, sites along a side of the lattice
  std::optional<double> temptation;  // T
  std::optional<double> sucker;      // S
  std::optional<double> noise;       // K
  std::optional<double> initialC;    // c0, the initial share of C
  std::optional<double> seed;

  std::optional<double> Get(Parameter parameter) const;
  void Set(Parameter parameter, double value);

  // All six of a simulation's parameters.
  static ChartParameters Of(const Parameters& parameters);
  // The window's first run: the model's default Parameters.
  static ChartParameters Default();
};

// The symbol a title uses ("T", "S", "K", "c0", "L", "seed").
QString ParameterSymbol(Parameter parameter);
// An axis title: the parameter in words with its symbol ("temptation T").
QString ParameterAxisTitle(Parameter parameter);
// The column of the tables that holds the parameter ("temptation").
QString ParameterColumn(Parameter parameter);

// A value as a reader writes it: the shortest decimal that reads back as the
// same double, with a true minus sign ("−0.4").
QString FormatValue(double value);

// "T = 0.5, S = −0.4, K = 0.23, c0 = 0.01, L = 420, seed 2593": the known
// parameters in that order, leaving out those in `except`.
QString DescribeParameters(const ChartParameters& parameters,
                           std::initializer_list<Parameter> except = {});

}  // namespace coordgame
