#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "model/simulation.h"

class QCommandLineParser;

namespace coordgame {

// The model's parameters as command-line options, one per field of
// Parameters: --side N, --temptation X, --sucker X, --noise X, --initial-c X,
// --seed N. Their help names every default.
QList<QCommandLineOption> ParameterOptions();

// One decimal number exactly as typed: the whole text, in the C locale
// whatever the user's locale, read as strtod reads it (the nearest double;
// "inf", "nan" and values too large to be finite read as such, for the caller
// to refuse). Nothing when the text is not a number.
std::optional<double> ReadDecimal(const QString& text);
// One whole number in decimal digits, an optional sign first. Nothing when the
// text is anything else or beyond the 64-bit range.
std::optional<std::int64_t> ReadWholeNumber(const QString& text);

// Sets the field that the option `name` (without dashes) stands for from its
// text. Returns the usage error, one line naming the option, what was given
// and what is allowed, or an empty string when the value is valid.
QString SetParameter(Parameters& parameters, const QString& name, const QString& text);

// Every parameter option set on the parser, in the order of ParameterOptions.
// Returns the first usage error, or an empty string.
QString ReadParameterOptions(const QCommandLineParser& parser, Parameters& parameters);

// The parameters that differ from the defaults as the options that give them,
// e.g. "--side 421 --noise 0.5", each value as FormatParameterValue shows it
// (it reads back as the same double); empty when all are the defaults.
QString ChangedParameterOptions(const Parameters& parameters);

}  // namespace coordgame
