/*
 * Converts the lab's parameters to and from field texts and JSON, writes them as a batch command
 * line, and holds small helpers for memory needs, file names and counts. Keys, labels, formats and
 * rules come from each parameter's ParameterRow. ReadField checks typed text, and
 * ReadParametersJson turns a file's numbers back into text for it, so both inputs meet the same
 * rules. Errors are returned as sentences for the user.
 */
#include "lab/lab_parameters.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace coordgame {

QString FieldKey(Field field) { return QString::fromLatin1(ParameterRowOf(field).key); }

QString FieldLabel(Field field) { return QString::fromLatin1(ParameterRowOf(field).label); }

QString FieldText(Field field, const Parameters& parameters) {
  return QString::fromStdString(ParameterRowOf(field).Format(parameters));
}

// Returns an empty string on success. The value is stored only after every check has passed, so an
// error leaves `parameters` as it was.
QString ReadField(Field field, const QString& text, Parameters& parameters) {
  const ParameterRow& row = ParameterRowOf(field);
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("%1 is empty").arg(FieldLabel(field));
  const std::optional<double> value = ReadParameterValue(row, trimmed.toStdString());
  if (!value && row.IsWhole()) {
    // Passing both texts to one arg call replaces the markers in a single pass, so a typed "%1" is
    // shown as it is and not filled in.
    return QStringLiteral("%1 needs a whole number, not \"%2\"").arg(FieldLabel(field), trimmed);
  }
  // A value that was read can still be infinite or not a number, so it is stopped here before the
  // row's rule sees it. The example in the message is the field's default value.
  if (!value || !std::isfinite(*value)) {
    return QStringLiteral("%1 needs a number such as %2, not \"%3\"")
        .arg(FieldLabel(field), FieldText(field, Parameters{}), trimmed);
  }
  // A whole number is shown as typed: beyond 2^53 its double would not be.
  if (!row.Allows(*value)) {
    return QString::fromStdString(row.Rule(row.IsWhole() ? trimmed.toStdString() : row.FormatValue(*value)));
  }
  row.Set(parameters, *value);
  return {};
}

std::int64_t MemoryNeeded(std::int32_t side) {
  // The cast comes before the product: side 50,000 has 2,500,000,000 sites, more than 32 bits can
  // hold. The pictures alone then take 15,000,000,000 bytes.
  const std::int64_t sites = static_cast<std::int64_t>(side) * side;
  // The engine's, 1 byte a site for the worker's picture, 1 for the picture
  // the window holds, 4 for a colour picture while one is saved.
  return SimulationBytes(side) + sites * 6;
}

QString MemoryError(std::int32_t side, std::int64_t available) {
  return QString::fromStdString(
      MemoryShortfall("Side L " + std::to_string(side), MemoryNeeded(side), available));
}

// QJsonObject keeps its keys sorted, so the file's order does not follow the parameter table. The
// format and version entries are what ReadParametersJson checks before it looks at any parameter.
QByteArray ParametersJson(const Parameters& parameters) {
  QJsonObject object;
  object[QStringLiteral("format")] = QString::fromLatin1(ParametersFormat);
  object[QStringLiteral("version")] = ParametersVersion;
  for (const ParameterRow& row : ParameterTable()) {
    const QString key = QString::fromLatin1(row.key);
    // A row's member pointer picks the field: `whole` for whole numbers, `real` for the others, so
    // whole numbers are written as integers.
    if (row.IsWhole()) {
      object[key] = parameters.*row.whole;
    } else {
      object[key] = parameters.*row.real;
    }
  }
  return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Checks go from the general to the particular: syntax, object, format, version, fields, unknown
// keys. A file of another kind is thus named as such, not reported for a missing key. The values
// gather in a local, so a caller never gets a partly read set.
std::optional<Parameters> ReadParametersJson(const QByteArray& json, QString& error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (document.isNull()) {
    error = QStringLiteral("not a JSON file (%1 at byte %2)")
                .arg(parseError.errorString())
                .arg(parseError.offset);
    return std::nullopt;
  }
  if (!document.isObject()) {
    error = QStringLiteral("not a coordgame-lab parameters file: the JSON is not an object");
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  if (object.value(QStringLiteral("format")).toString() != QLatin1String(ParametersFormat)) {
    error = QStringLiteral("not a coordgame-lab parameters file: \"format\" is not \"%1\"")
                .arg(QLatin1String(ParametersFormat));
    return std::nullopt;
  }
  const QJsonValue version = object.value(QStringLiteral("version"));
  if (!version.isDouble() || version.toDouble() != ParametersVersion) {
    error = QStringLiteral("parameters file of version %1; this lab reads version %2")
                .arg(version.isDouble() ? QString::fromStdString(FormatParameterValue(version.toDouble()))
                                        : QStringLiteral("(none)"))
                .arg(ParametersVersion);
    return std::nullopt;
  }

  QStringList known = {QStringLiteral("format"), QStringLiteral("version")};
  Parameters parameters;
  for (const Field field : AllFields) {
    const QString key = FieldKey(field);
    known << key;
    const QJsonValue value = object.value(key);
    // Undefined means the key is absent. A key set to null is present, and gets the "not a number"
    // message below.
    if (value.isUndefined()) {
      error = QStringLiteral("\"%1\" is missing").arg(key);
      return std::nullopt;
    }
    if (!value.isDouble()) {
      error = QStringLiteral("\"%1\" is not a number").arg(key);
      return std::nullopt;
    }
    // The number as it would be typed, so that a whole-number field refuses
    // 4.5 and every field gives the same message as in the window.
    const QString text = ParameterRowOf(field).IsWhole() && value.toDouble() == std::trunc(value.toDouble()) &&
                                 std::abs(value.toDouble()) < 1e18
                             ? QString::number(static_cast<qlonglong>(value.toDouble()))
                             : QString::fromStdString(FormatParameterValue(value.toDouble()));
    // A stored 100.0 arrives here as "100". The 1e18 bound above keeps the cast within a 64-bit
    // integer, which ends near 9.2e18; larger numbers take the general format, and ReadField
    // judges them.
    const QString fieldError = ReadField(field, text, parameters);
    if (!fieldError.isEmpty()) {
      error = QStringLiteral("\"%1\": %2").arg(key, fieldError);
      return std::nullopt;
    }
  }
  // This runs after the fields, so a misspelt parameter is reported as missing under its right
  // name, not as an unknown key.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!known.contains(it.key())) {
      error = QStringLiteral("unknown key \"%1\"").arg(it.key());
      return std::nullopt;
    }
  }
  return parameters;
}

std::optional<Parameters> ReadParametersFile(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return std::nullopt;
  }
  // A parameters file is a few hundred bytes; anything far larger is not one.
  constexpr qint64 Limit = 64 * 1024;
  // One byte beyond the limit is enough to tell: 65,536 bytes are accepted and 65,537 are too
  // many, without loading a huge file. An oversized file is never parsed.
  const QByteArray content = file.read(Limit + 1);
  QString reason;
  std::optional<Parameters> parameters =
      content.size() > Limit ? std::nullopt : ReadParametersJson(content, reason);
  if (content.size() > Limit) reason = QStringLiteral("far too large for a parameters file");
  if (!parameters) error = QStringLiteral("cannot open %1: %2").arg(path, reason);
  return parameters;
}

// Options follow the parameter table's order, and their values use the same Format as the window's
// fields.
QString BatchCommandLine(const Parameters& parameters, std::int64_t steps) {
  QString command = QStringLiteral("coordgame-batch");
  for (const ParameterRow& row : ParameterTable()) {
    command += QStringLiteral(" --%1 %2").arg(QLatin1String(row.option),
                                              QString::fromStdString(row.Format(parameters)));
  }
  return command + QStringLiteral(" --steps %1").arg(steps);
}

// The suffix is given without its dot. With "png", "run" becomes "run.png", "run.PNG" stays as it
// is, and "run.v2" becomes "run.v2.png".
QString WithSuffix(const QString& path, const QString& suffix) {
  const QString ending = u'.' + suffix;
  return path.endsWith(ending, Qt::CaseInsensitive) ? path : path + ending;
}

QString CountText(std::int64_t value) {
  // The C locale leaves out group separators by default; resetting its number options brings them
  // back. 1000000 becomes "1,000,000" whatever the user's own locale is.
  QLocale locale = QLocale::c();
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  return locale.toString(static_cast<qlonglong>(value));
}

}  // namespace coordgame
