/*
 * Turns the rows of the parameter table into command-line options, reads typed values back into a
 * Parameters, and prints the values that differ from the defaults. The table and ReadParameter
 * hold the rules for each value; the code here converts strings and adds the leading dashes.
 */
#include "batch/parameter_options.h"

#include <QStringList>

namespace coordgame {

QList<QCommandLineOption> ParameterOptions() {
  const Parameters defaults;
  QList<QCommandLineOption> options;
  for (const ParameterRow& row : ParameterTable()) {
    const std::string help = std::string(row.help) + " (default " + row.Format(defaults) + ").";
    // N or X is only the placeholder shown in the help; the value itself is checked later, in
    // SetParameter.
    options.append(QCommandLineOption(QString::fromLatin1(row.option), QString::fromStdString(help),
                                      row.IsWhole() ? QStringLiteral("N") : QStringLiteral("X")));
  }
  return options;
}

QString SetParameter(Parameters& parameters, const QString& name, const QString& text) {
  const ParameterRow* row = FindParameterOption(name.toStdString());
  if (row == nullptr) return QStringLiteral("--%1 is no parameter").arg(name);
  const std::string error = ReadParameter(*row, text.toStdString(), parameters);
  if (error.empty()) return {};
  return QStringLiteral("--%1: %2").arg(name, QString::fromStdString(error));
}

QString ChangedParameterOptions(const Parameters& parameters) {
  const Parameters defaults;
  QStringList changed;
  for (const ParameterRow& row : ParameterTable()) {
    const std::string value = row.Format(parameters);
    // Compares the formatted texts, not the numbers, so the default is judged exactly as it would
    // be printed.
    if (value != row.Format(defaults)) {
      changed << QStringLiteral("--%1 %2").arg(QLatin1String(row.option), QString::fromStdString(value));
    }
  }
  return changed.join(u' ');
}

}  // namespace coordgame
