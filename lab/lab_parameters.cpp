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

namespace {

bool IsWhole(Field field) { return field == Field::Side || field == Field::Seed; }

// Doubles as the shortest text that reads back to the same double.
QString DoubleText(double value) {
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void SetWhole(Field field, std::int32_t value, Parameters& parameters) {
  (field == Field::Side ? parameters.side : parameters.seed) = value;
}

void SetDouble(Field field, double value, Parameters& parameters) {
  switch (field) {
    case Field::Temptation: parameters.temptation = value; break;
    case Field::Sucker: parameters.sucker = value; break;
    case Field::Noise: parameters.noise = value; break;
    case Field::InitialC: parameters.initialC = value; break;
    default: break;
  }
}

// ParameterError for `field` alone: the other parameters are the specified
// run's, which are valid, so any message is about this field.
QString FieldRangeError(Field field, const Parameters& candidate) {
  Parameters alone;
  switch (field) {
    case Field::Side: alone.side = candidate.side; break;
    case Field::Temptation: alone.temptation = candidate.temptation; break;
    case Field::Sucker: alone.sucker = candidate.sucker; break;
    case Field::Noise: alone.noise = candidate.noise; break;
    case Field::InitialC: alone.initialC = candidate.initialC; break;
    case Field::Seed: alone.seed = candidate.seed; break;
  }
  return QString::fromStdString(ParameterError(alone));
}

}  // namespace

QString FieldKey(Field field) {
  switch (field) {
    case Field::Side: return QStringLiteral("side");
    case Field::Temptation: return QStringLiteral("temptation");
    case Field::Sucker: return QStringLiteral("sucker");
    case Field::Noise: return QStringLiteral("noise");
    case Field::InitialC: return QStringLiteral("initial_c");
    case Field::Seed: return QStringLiteral("seed");
  }
  return {};
}

QString FieldLabel(Field field) {
  switch (field) {
    case Field::Side: return QStringLiteral("Side L");
    case Field::Temptation: return QStringLiteral("Temptation T");
    case Field::Sucker: return QStringLiteral("Sucker S");
    case Field::Noise: return QStringLiteral("Noise K");
    case Field::InitialC: return QStringLiteral("Initial C share");
    case Field::Seed: return QStringLiteral("Seed");
  }
  return {};
}

QString FieldText(Field field, const Parameters& parameters) {
  switch (field) {
    case Field::Side: return QString::number(parameters.side);
    case Field::Temptation: return DoubleText(parameters.temptation);
    case Field::Sucker: return DoubleText(parameters.sucker);
    case Field::Noise: return DoubleText(parameters.noise);
    case Field::InitialC: return DoubleText(parameters.initialC);
    case Field::Seed: return QString::number(parameters.seed);
  }
  return {};
}

QString ReadField(Field field, const QString& text, Parameters& parameters) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("%1 is empty").arg(FieldLabel(field));
  Parameters candidate = parameters;
  if (IsWhole(field)) {
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok) {
      return QStringLiteral("%1 needs a whole number, not \"%2\"").arg(FieldLabel(field), trimmed);
    }
    // Beyond 32 bits ParameterError cannot be asked about the number itself;
    // the nearest 32-bit number gets the same answer, told with the number given.
    const auto clamped = static_cast<std::int32_t>(std::clamp<qlonglong>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    SetWhole(field, clamped, candidate);
    QString error = FieldRangeError(field, candidate);
    if (!error.isEmpty()) {
      if (clamped != value) {
        const QString given = QString::number(clamped);
        error = error.contains(given) ? error.replace(given, trimmed)
                                      : QStringLiteral("%1 %2: %3").arg(FieldLabel(field), trimmed, error);
      }
      return error;
    }
    if (field == Field::Side) {
      error = MemoryError(candidate.side, MemoryAvailable());
      if (!error.isEmpty()) return error;
    }
  } else {
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
      return QStringLiteral("%1 needs a number such as %2, not \"%3\"")
          .arg(FieldLabel(field), FieldText(field, Parameters{}), trimmed);
    }
    SetDouble(field, value, candidate);
    const QString error = FieldRangeError(field, candidate);
    if (!error.isEmpty()) return error;
  }
  parameters = candidate;
  return {};
}

std::int64_t MemoryNeeded(std::int32_t side) {
  const std::int64_t sites = static_cast<std::int64_t>(side) * side;
  // The engine's, 1 byte a site for the worker's picture, 1 for the picture
  // the window holds, 4 for a colour picture while one is saved.
  return SimulationBytes(side) + sites * 6;
}

QString MemoryError(std::int32_t side, std::int64_t available) {
  return QString::fromStdString(
      MemoryShortfall("Side L " + std::to_string(side), MemoryNeeded(side), available));
}

QByteArray ParametersJson(const Parameters& parameters) {
  QJsonObject object;
  object[QStringLiteral("format")] = QString::fromLatin1(ParametersFormat);
  object[QStringLiteral("version")] = ParametersVersion;
  object[FieldKey(Field::Side)] = parameters.side;
  object[FieldKey(Field::Temptation)] = parameters.temptation;
  object[FieldKey(Field::Sucker)] = parameters.sucker;
  object[FieldKey(Field::Noise)] = parameters.noise;
  object[FieldKey(Field::InitialC)] = parameters.initialC;
  object[FieldKey(Field::Seed)] = parameters.seed;
  return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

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
                .arg(version.isDouble() ? DoubleText(version.toDouble()) : QStringLiteral("(none)"))
                .arg(ParametersVersion);
    return std::nullopt;
  }

  QStringList known = {QStringLiteral("format"), QStringLiteral("version")};
  Parameters parameters;
  for (const Field field : AllFields) {
    const QString key = FieldKey(field);
    known << key;
    const QJsonValue value = object.value(key);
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
    const QString text = IsWhole(field) && value.toDouble() == std::trunc(value.toDouble()) &&
                                 std::abs(value.toDouble()) < 1e18
                             ? QString::number(static_cast<qlonglong>(value.toDouble()))
                             : DoubleText(value.toDouble());
    const QString fieldError = ReadField(field, text, parameters);
    if (!fieldError.isEmpty()) {
      error = QStringLiteral("\"%1\": %2").arg(key, fieldError);
      return std::nullopt;
    }
  }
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
  const QByteArray content = file.read(Limit + 1);
  QString reason;
  std::optional<Parameters> parameters =
      content.size() > Limit ? std::nullopt : ReadParametersJson(content, reason);
  if (content.size() > Limit) reason = QStringLiteral("far too large for a parameters file");
  if (!parameters) error = QStringLiteral("cannot open %1: %2").arg(path, reason);
  return parameters;
}

QString BatchCommandLine(const Parameters& parameters, std::int64_t steps) {
  return QStringLiteral(
             "coordgame-batch --side %1 --temptation %2 --sucker %3 --noise %4 --initial-c %5 "
             "--seed %6 --steps %7")
      .arg(FieldText(Field::Side, parameters), FieldText(Field::Temptation, parameters),
           FieldText(Field::Sucker, parameters), FieldText(Field::Noise, parameters),
           FieldText(Field::InitialC, parameters), FieldText(Field::Seed, parameters))
      .arg(steps);
}

QString CountText(std::int64_t value) {
  QLocale locale = QLocale::c();
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  return locale.toString(static_cast<qlonglong>(value));
}

}  // namespace coordgame
