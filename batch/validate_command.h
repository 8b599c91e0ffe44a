#pragma once

#include <QStringList>
#include <cstdio>

// coordgame-batch validate [--quick] [-o chart.png|svg]: the check of the
// dynamics against exact results (model/validation.h). It prints a table of
// every measured value with its error, the exact value and the z-score, and
// the crossings of the Binder cumulants; it exits 0 when every |m| lies within
// 4 standard errors of the exact value and the crossing of the two largest
// sides within 1 % of the exact K_c, 1 otherwise (with the table), 2 for a
// mistake on the command line. A chart file that cannot be written fails
// with exit 1 before any run starts; the chart is written whole or not at all.

namespace coordgame {

bool IsValidateCommand(const QStringList& arguments);

// Runs the command (arguments: the program name, "validate", then its own);
// the table and the help go to `out`, progress and errors to `err`.
int RunValidateCommand(const QStringList& arguments, std::FILE* out, std::FILE* err);

}  // namespace coordgame
