#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "model/memory.h"
#include "model/parameters.h"
#include "model/simulation.h"

// The lab's parameters as the user sees them: six text fields, a small JSON
// file, and the coordgame-batch command that reproduces a run. Nothing here
// touches a window or allocates a lattice.

namespace coordgame {

// The fields are the rows of ParameterTable(), in its order.
using Field = ParameterField;
inline constexpr int FieldCount = static_cast<int>(ParameterCount);
inline constexpr std::array<Field, FieldCount> AllFields = AllParameterFields;

// The field's key in the parameters file and its label in the window: the
// row's key and label.
QString FieldKey(Field field);
QString FieldLabel(Field field);

// The field's value in `parameters` as text that reads back to the same
// value: the row's format (FormatParameterValue).
QString FieldText(Field field, const Parameters& parameters);

// Reads `text` (surrounding white space ignored) into the field of
// `parameters`. Returns an empty string on success; otherwise one sentence
// saying what is wrong, and `parameters` is left as it was. Text that is no
// number (or no whole number for the side and the seed) gets the lab's own
// message; a number out of range gets the row's rule, so the lab refuses
// exactly what coordgame-batch refuses, in the same words. A pure function:
// whether a lattice fits in memory is asked once, when a run is built.
QString ReadField(Field field, const QString& text, Parameters& parameters);

// Bytes a run of this side needs: the engine's cells and the lab's picture
// of them, with room for the picture handed to the window.
std::int64_t MemoryNeeded(std::int32_t side);
// Empty when a run of this side fits in `available` bytes (-1: unknown,
// always fits); otherwise a sentence naming both sizes.
QString MemoryError(std::int32_t side, std::int64_t available);

// The parameters file: a JSON object that names its format, e.g.
//   {"format": "coordgame-lab parameters", "version": 1, "side": 420,
//    "temptation": 0.5, "sucker": -0.4, "noise": 0.23, "initial_c": 0.01,
//    "seed": 2593}
// Doubles are written so that they read back bit for bit.
inline constexpr char ParametersFormat[] = "coordgame-lab parameters";
inline constexpr int ParametersVersion = 1;
QByteArray ParametersJson(const Parameters& parameters);

// Reads a parameters file's content. Refuses, with one sentence saying why,
// anything that is not exactly such a file: not JSON, another format or
// version, a missing, extra or mistyped key, a value ParameterError refuses.
std::optional<Parameters> ReadParametersJson(const QByteArray& json, QString& error);
// The same for a file by name; a file that cannot be read is refused too.
std::optional<Parameters> ReadParametersFile(const QString& path, QString& error);

// The coordgame-batch command that runs these parameters for `steps` steps
// and writes the same series and picture as the lab.
QString BatchCommandLine(const Parameters& parameters, std::int64_t steps);

// The file name chosen for a save of the kind `suffix` ("png", no dot): as
// it is when it already ends in "." + suffix (in any case), else with
// "." + suffix appended. Dots elsewhere (a folder's, "T0.45") do not count.
QString WithSuffix(const QString& path, const QString& suffix);

// A count with thousands separated by commas, as the window shows counts.
QString CountText(std::int64_t value);

}  // namespace coordgame
