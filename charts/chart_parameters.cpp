/*
 * Turns a simulation's parameters into the optional values a chart can name, and those values into
 * text. Of copies the parameter table's rows into a ChartParameters, the symbol, title and column
 * lookups read the same table, and DescribeParameters joins the known values through
 * ParameterSymbol and FormatValue into one line.
 */
#include "charts/chart_parameters.h"

#include <QStringList>

#include "model/simulation.h"

namespace coordgame {

ChartParameters ChartParameters::Of(const Parameters& parameters) {
  ChartParameters p;
  for (const ParameterRow& row : ParameterTable()) p.Set(row.field, row.Get(parameters));
  return p;
}

ChartParameters ChartParameters::Default() { return Of(Parameters{}); }

QString ParameterSymbol(Parameter parameter) {
  return QString::fromUtf8(ParameterRowOf(parameter).symbol);
}

QString ParameterAxisTitle(Parameter parameter) {
  return QString::fromUtf8(ParameterRowOf(parameter).axisTitle);
}

QString ParameterColumn(Parameter parameter) { return QString::fromLatin1(ParameterRowOf(parameter).key); }

QString FormatValue(double value) {
  QString text = QString::fromStdString(FormatParameterValue(value));
  // Just the leading hyphen is replaced, so "-0.4" becomes "−0.4" and a hyphen further along the
  // text stays as it is.
  if (text.startsWith(QLatin1Char('-'))) text.replace(0, 1, QChar(0x2212));
  return text;
}

QString DescribeParameters(const ChartParameters& parameters,
                           std::initializer_list<Parameter> except) {
  // Payoffs and noise first, as the window title states them; then the start.
  static constexpr Parameter order[] = {Parameter::Temptation, Parameter::Sucker,
                                        Parameter::Noise,      Parameter::InitialC,
                                        Parameter::Side,       Parameter::Seed};
  QStringList parts;
  for (Parameter p : order) {
    if (std::find(except.begin(), except.end(), p) != except.end()) continue;
    const std::optional<double> value = parameters.Get(p);
    // An unknown value is skipped without leaving a gap; with none known the result is empty,
    // which ChartTitle turns into a title of one line.
    if (!value) continue;
    parts << (p == Parameter::Seed ? QStringLiteral("seed %1").arg(FormatValue(*value))
                                   : QStringLiteral("%1 = %2").arg(ParameterSymbol(p), FormatValue(*value)));
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace coordgame
