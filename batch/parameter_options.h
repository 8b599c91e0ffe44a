#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include "model/parameters.h"

namespace coordgame {

// The model's parameters as command-line options, one per row of
// ParameterTable(): --side N, --temptation X, ... Their help is the row's,
// naming the default.
QList<QCommandLineOption> ParameterOptions();

// Sets the parameter whose option is `name` (without dashes) from its text.
// Returns the usage error, "--name: " and the row's rule with the text as
// typed, or an empty string when the value is valid.
QString SetParameter(Parameters& parameters, const QString& name, const QString& text);

// The parameters that differ from the defaults as the options that give them,
// e.g. "--side 421 --noise 0.5", each value as FormatParameterValue shows it
// (it reads back as the same double); empty when all are the defaults.
QString ChangedParameterOptions(const Parameters& parameters);

}  // namespace coordgame
