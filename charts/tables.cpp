#include "charts/tables.h"

#include <QHash>
#include <QList>
#include <cmath>
#include <map>

#include "run/quote.h"
#include "run/table_text.h"

namespace coordgame {

namespace {

const QList<QByteArray> RunColumns = {"step", "c_sites", "c_fraction"};
const QList<QByteArray> SweepRunsColumns = {"run",  "side",  "temptation", "sucker",  "noise",
                                            "initial_c", "seed", "step", "c_sites", "c_fraction"};
const QList<QByteArray> SummaryColumns = {"run",       "side",  "temptation",    "sucker",
                                          "noise",     "initial_c", "seed",       "steps",
                                          "c_sites_final", "c_fraction_final", "half_step"};

QString TableName(TableKind kind) {
  switch (kind) {
    case TableKind::Run: return QStringLiteral("run table");
    case TableKind::SweepRuns: return QStringLiteral("sweep's runs table");
    case TableKind::Summary: return QStringLiteral("summary table");
  }
  return {};
}

// Reads one table's rows, field by field, with the line number for errors.
class Reader {
 public:
  Reader(const QList<QByteArray>& header, QString& error) : error_(error) {
    for (int i = 0; i < header.size(); ++i) index_.insert(header[i], i);
  }

  bool Has(const QByteArray& column) const { return index_.contains(column); }

  // Starts a data line; false (with the error set) when its field count differs.
  bool Begin(int lineNumber, const QList<QByteArray>& fields) {
    line_ = lineNumber;
    fields_ = &fields;
    if (fields.size() != index_.size()) {
      return Fail(QStringLiteral("line %1 has %2 fields, the header %3")
                      .arg(line_)
                      .arg(fields.size())
                      .arg(index_.size()));
    }
    return true;
  }

  bool Double(const QByteArray& column, double& value) {
    const QByteArray& field = Field(column);
    bool ok = false;
    value = field.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return NotANumber(column, field);
    return true;
  }

  bool Integer(const QByteArray& column, std::int64_t& value) {
    const QByteArray& field = Field(column);
    bool ok = false;
    value = field.trimmed().toLongLong(&ok);
    if (!ok) return NotANumber(column, field);
    return true;
  }

  // An integer that may be left empty.
  bool OptionalInteger(const QByteArray& column, std::optional<std::int64_t>& value) {
    if (Field(column).trimmed().isEmpty()) {
      value.reset();
      return true;
    }
    std::int64_t v = 0;
    if (!Integer(column, v)) return false;
    value = v;
    return true;
  }

  // "true" or "false", as a summary writes converged (1 and 0 also read).
  bool Boolean(const QByteArray& column, bool& value) {
    const QByteArray field = Field(column).trimmed();
    if (field == "true" || field == "1") {
      value = true;
    } else if (field == "false" || field == "0") {
      value = false;
    } else {
      return Fail(QStringLiteral("line %1: %2 in column %3 is not true or false")
                      .arg(line_)
                      .arg(QString::fromStdString(QuoteInput(field.toStdString())),
                           QString::fromLatin1(column)));
    }
    return true;
  }

  // A measured row's statistics, the columns in MeasurementColumnNames'
  // order: each quantity's mean, error and tau; each derived quantity's value
  // and error; samples; converged.
  bool Measured(Measurement::Summary& summary) {
    const std::vector<std::string> names = MeasurementColumnNames();
    std::vector<double> values(names.size() - 1);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      if (!Double(QByteArray::fromStdString(names[i]), values[i])) return false;
    }
    if (!Boolean(QByteArray::fromStdString(names.back()), summary.converged)) return false;
    summary.independent = values[values.size() - 1];
    std::size_t next = 0;
    for (Estimate& e : summary.quantity) {
      e = {values[next], values[next + 1], values[next + 2], summary.independent, summary.converged};
      next += 3;
    }
    for (Estimate* e : {&summary.chi, &summary.binder, &summary.payoffFluctuation}) {
      *e = {values[next], values[next + 1], 0.0, summary.independent, summary.converged};
      next += 2;
    }
    return true;
  }

  bool Share(const QByteArray& column, double& value) {
    if (!Double(column, value)) return false;
    if (value < 0.0 || value > 1.0) {
      return Fail(QStringLiteral("line %1: %2 in column %3 is not a share between 0 and 1")
                      .arg(line_)
                      .arg(QString::fromUtf8(Field(column).trimmed()), QString::fromLatin1(column)));
    }
    return true;
  }

  bool Parameters(ChartParameters& parameters) {
    for (Parameter p : AllParameters) {
      double value = 0.0;
      if (!Double(ParameterColumn(p).toLatin1(), value)) return false;
      parameters.Set(p, value);
    }
    return true;
  }

  bool Fail(const QString& message) {
    error_ = message;
    return false;
  }

  int line() const { return line_; }

 private:
  const QByteArray& Field(const QByteArray& column) const { return (*fields_)[index_.value(column)]; }

  bool NotANumber(const QByteArray& column, const QByteArray& field) {
    return Fail(QStringLiteral("line %1: %2 in column %3 is not a number")
                    .arg(line_)
                    .arg(QString::fromStdString(QuoteInput(field.trimmed().toStdString())),
                         QString::fromLatin1(column)));
  }

  QHash<QByteArray, int> index_;
  QString& error_;
  int line_ = 0;
  const QList<QByteArray>* fields_ = nullptr;
};

// The side of the lattice that a run's counts imply: c_sites / c_fraction is
// the number of sites, L * L. Empty when no row has a C site.
std::optional<double> InferSide(const std::vector<std::int64_t>& cSites,
                                const std::vector<double>& cFraction) {
  for (std::size_t i = 0; i < cSites.size(); ++i) {
    if (cSites[i] > 0 && cFraction[i] > 0.0) {
      const double side = std::round(std::sqrt(static_cast<double>(cSites[i]) / cFraction[i]));
      if (side >= 1.0) return side;
    }
  }
  return std::nullopt;
}

}  // namespace

bool ReadTable(const QByteArray& text, Table& table, QString& error) {
  QList<QByteArray> lines = text.split('\n');
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
  if (lines.isEmpty()) {
    error = QStringLiteral("the table is empty");
    return false;
  }

  QList<QByteArray> header = lines.front().split(',');
  for (QByteArray& column : header) column = column.trimmed();
  const auto has = [&header](const char* column) { return header.contains(QByteArray(column)); };

  // The columns that only one kind has tell the kinds apart; then every
  // column of that kind must be there.
  const QList<QByteArray>* required = nullptr;
  if (has("c_fraction_final") || has("half_step") || has("steps")) {
    table.kind = TableKind::Summary;
    required = &SummaryColumns;
  } else if (has("step") && has("run")) {
    table.kind = TableKind::SweepRuns;
    required = &SweepRunsColumns;
  } else if (has("step")) {
    table.kind = TableKind::Run;
    required = &RunColumns;
  } else {
    error = QStringLiteral(
                "not a coordgame table: its first line is %1, not the header of a run, a "
                "sweep's runs or a summary")
                .arg(QString::fromStdString(QuoteInput(lines.front().toStdString())));
    return false;
  }
  QList<QByteArray> columns = *required;
  bool measured = false;
  if (table.kind == TableKind::Summary) {
    for (const std::string& name : MeasurementColumnNames()) {
      measured = measured || has(name.c_str());
    }
    if (measured) {
      for (const std::string& name : MeasurementColumnNames()) columns << QByteArray::fromStdString(name);
    }
  }
  for (const QByteArray& column : columns) {
    if (!header.contains(column)) {
      error = QStringLiteral("not a complete %1: the column %2 is missing")
                  .arg(TableName(table.kind), QString::fromLatin1(column));
      return false;
    }
  }

  Reader reader(header, error);
  table.runs.clear();
  table.summary.clear();
  std::vector<std::int64_t> cSites;  // a single run's counts, for its side
  std::map<std::int64_t, RunSeries> sweepRuns;
  if (table.kind == TableKind::Run) table.runs.emplace_back();

  for (int i = 1; i < lines.size(); ++i) {
    if (lines[i].trimmed().isEmpty()) continue;
    const QList<QByteArray> fields = lines[i].split(',');
    if (!reader.Begin(i + 1, fields)) return false;
    switch (table.kind) {
      case TableKind::Run: {
        RunSeries& run = table.runs.front();
        std::int64_t step = 0, sites = 0;
        double share = 0.0;
        if (!reader.Integer("step", step) || !reader.Integer("c_sites", sites) ||
            !reader.Share("c_fraction", share)) {
          return false;
        }
        if (!run.steps.empty() && step <= run.steps.back()) {
          return reader.Fail(QStringLiteral("line %1: step %2 does not follow step %3")
                                 .arg(i + 1)
                                 .arg(step)
                                 .arg(run.steps.back()));
        }
        run.steps.push_back(step);
        run.cFraction.push_back(share);
        cSites.push_back(sites);
        break;
      }
      case TableKind::SweepRuns: {
        std::int64_t number = 0, step = 0;
        ChartParameters parameters;
        double share = 0.0;
        if (!reader.Integer("run", number) || !reader.Parameters(parameters) ||
            !reader.Integer("step", step) || !reader.Share("c_fraction", share)) {
          return false;
        }
        RunSeries& run = sweepRuns[number];
        if (run.steps.empty()) {
          run.parameters = parameters;
        } else if (step <= run.steps.back()) {
          return reader.Fail(QStringLiteral("line %1: step %2 of run %3 does not follow step %4")
                                 .arg(i + 1)
                                 .arg(step)
                                 .arg(number)
                                 .arg(run.steps.back()));
        }
        run.steps.push_back(step);
        run.cFraction.push_back(share);
        break;
      }
      case TableKind::Summary: {
        SummaryRow row;
        if (!reader.Integer("run", row.run) || !reader.Parameters(row.parameters) ||
            !reader.Integer("steps", row.steps) ||
            !reader.Integer("c_sites_final", row.cSitesFinal) ||
            !reader.Share("c_fraction_final", row.cFractionFinal) ||
            !reader.OptionalInteger("half_step", row.halfStep)) {
          return false;
        }
        if (measured && !reader.Measured(row.measured.emplace())) return false;
        table.summary.push_back(row);
        break;
      }
    }
  }

  switch (table.kind) {
    case TableKind::Run: {
      RunSeries& run = table.runs.front();
      if (run.steps.size() < 2) {
        error = run.steps.empty() ? QStringLiteral("the run table has no rows")
                                  : QStringLiteral("the run table has one row: a chart needs two steps or more");
        return false;
      }
      if (const std::optional<double> side = InferSide(cSites, run.cFraction)) {
        run.parameters.side = *side;
      }
      break;
    }
    case TableKind::SweepRuns: {
      std::size_t points = 0;
      for (auto& [number, run] : sweepRuns) {
        points = std::max(points, run.steps.size());
        table.runs.push_back(std::move(run));
      }
      if (points < 2) {
        error = table.runs.empty()
                    ? QStringLiteral("the sweep's runs table has no rows")
                    : QStringLiteral("the sweep's runs table has one step per run: a chart needs two or more");
        return false;
      }
      break;
    }
    case TableKind::Summary:
      if (table.summary.size() < 2) {
        error = table.summary.empty()
                    ? QStringLiteral("the summary table has no rows")
                    : QStringLiteral("the summary table has one run: a chart needs two runs or more");
        return false;
      }
      break;
  }
  return true;
}

bool ReadTableFile(const QString& path, Table& table, QString& error) {
  std::string text, reason;
  if (!ReadTableText(path.toStdString(), text, reason)) {
    error = QString::fromStdString(reason);
    return false;
  }
  if (!ReadTable(QByteArray::fromStdString(text), table, error)) {
    error = QStringLiteral("%1: %2").arg(path, error);
    return false;
  }
  return true;
}

}  // namespace coordgame
