#include "batch/parameter_options.h"

#include <QCommandLineParser>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <locale.h>

namespace coordgame {
namespace {

struct ParameterOption {
  const char* name;
  ParameterField field;
  const char* valueName;
  const char* help;  // %1: the default
};

const ParameterOption Options[] = {
    {"side", ParameterField::Side, "N",
     "Lattice side L: L x L sites, periodic, a step is L x L updates; 4 to 16384 (default %1)."},
    {"temptation", ParameterField::Temptation, "X",
     "Temptation T, the payoff of D meeting C; R = 1 and P = 0 (default %1)."},
    {"sucker", ParameterField::Sucker, "X",
     "Sucker's payoff S, the payoff of C meeting D (default %1)."},
    {"noise", ParameterField::Noise, "X", "Noise K > 0 of the switching probability (default %1)."},
    {"initial-c", ParameterField::InitialC, "X",
     "Share of C in the initial state, 0 to 1 (default %1)."},
    {"seed", ParameterField::Seed, "N", "Seed of the generator, 1 to 2147483646 (default %1)."},
};

bool IsWhole(ParameterField field) {
  return field == ParameterField::Side || field == ParameterField::Seed;
}

QString Show(double value) { return QString::fromStdString(FormatParameterValue(value)); }

QString ValueOf(const Parameters& p, ParameterField field) {
  switch (field) {
    case ParameterField::Side: return QString::number(p.side);
    case ParameterField::Temptation: return Show(p.temptation);
    case ParameterField::Sucker: return Show(p.sucker);
    case ParameterField::Noise: return Show(p.noise);
    case ParameterField::InitialC: return Show(p.initialC);
    case ParameterField::Seed: return QString::number(p.seed);
  }
  return {};
}

const ParameterOption* Find(const QString& name) {
  for (const ParameterOption& option : Options) {
    if (name == QLatin1String(option.name)) return &option;
  }
  return nullptr;
}

// The C locale, for reading numbers the same way under any user locale.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

}  // namespace

QList<QCommandLineOption> ParameterOptions() {
  const Parameters defaults;
  QList<QCommandLineOption> options;
  for (const ParameterOption& option : Options) {
    options.append(QCommandLineOption(QString::fromLatin1(option.name),
                                      QString::fromLatin1(option.help).arg(ValueOf(defaults, option.field)),
                                      QString::fromLatin1(option.valueName)));
  }
  return options;
}

std::optional<double> ReadDecimal(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // strtod would skip leading white space; a number typed has none.
  if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front()))) return {};
  char* end = nullptr;
  const double value = strtod_l(bytes.constData(), &end, CLocale());
  if (end != bytes.constData() + bytes.size()) return {};
  return value;
}

std::optional<std::int64_t> ReadWholeNumber(const QString& text) {
  qsizetype digits = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
  if (digits == text.size()) return {};
  for (qsizetype i = digits; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return {};
  }
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok) return {};
  return value;
}

QString SetParameter(Parameters& parameters, const QString& name, const QString& text) {
  const ParameterOption* option = Find(name);
  if (option == nullptr) return QStringLiteral("--%1 is no parameter").arg(name);
  const ParameterField field = option->field;
  // The rule's sentence shows the value as typed, so the user sees what was read.
  const QString error = QStringLiteral("--%1: %2").arg(
      name, QString::fromStdString(ParameterRule(
                field, (text.isEmpty() ? QStringLiteral("empty") : text).toStdString())));
  // The value alone in an otherwise default set, so that the check is this
  // option's, whatever the others hold.
  Parameters read;
  if (IsWhole(field)) {
    const std::optional<std::int64_t> value = ReadWholeNumber(text);
    // Beyond 32 bits it is out of range in any case.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return error;
    (field == ParameterField::Side ? read.side : read.seed) = static_cast<std::int32_t>(*value);
  } else {
    const std::optional<double> value = ReadDecimal(text);
    if (!value) return error;
    (field == ParameterField::Temptation ? read.temptation
     : field == ParameterField::Sucker   ? read.sucker
     : field == ParameterField::Noise    ? read.noise
                                         : read.initialC) = *value;
  }
  if (!ParameterError(read).empty()) return error;
  switch (field) {
    case ParameterField::Side: parameters.side = read.side; break;
    case ParameterField::Temptation: parameters.temptation = read.temptation; break;
    case ParameterField::Sucker: parameters.sucker = read.sucker; break;
    case ParameterField::Noise: parameters.noise = read.noise; break;
    case ParameterField::InitialC: parameters.initialC = read.initialC; break;
    case ParameterField::Seed: parameters.seed = read.seed; break;
  }
  return {};
}

QString ReadParameterOptions(const QCommandLineParser& parser, Parameters& parameters) {
  for (const ParameterOption& option : Options) {
    const QString name = QString::fromLatin1(option.name);
    if (!parser.isSet(name)) continue;
    if (QString error = SetParameter(parameters, name, parser.value(name)); !error.isEmpty()) {
      return error;
    }
  }
  return {};
}

QString ChangedParameterOptions(const Parameters& parameters) {
  const Parameters defaults;
  QStringList changed;
  for (const ParameterOption& option : Options) {
    const QString value = ValueOf(parameters, option.field);
    if (value != ValueOf(defaults, option.field)) {
      changed << QStringLiteral("--%1 %2").arg(QLatin1String(option.name), value);
    }
  }
  return changed.join(u' ');
}

}  // namespace coordgame
