#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "charts/chart_parameters.h"
#include "model/measurement.h"
#include "run/table.h"

namespace coordgame {

// One run's C share over time, as coordgame-batch writes it or holds it in
// memory. steps ascend; cFraction[i] is the share of C at the end of steps[i].
struct RunSeries {
  ChartParameters parameters;
  std::vector<std::int64_t> steps;
  std::vector<double> cFraction;
};

// One row of a sweep's summary.
struct SummaryRow {
  std::int64_t run = 0;
  ChartParameters parameters;  // every parameter set
  std::int64_t steps = 0;
  std::int64_t cSitesFinal = 0;
  double cFractionFinal = 0.0;
  std::optional<std::int64_t> halfStep;  // empty: the share never reached 1/2
  // A measured run's statistics, when the summary has the measurement's
  // columns (MeasurementColumnNames): every quantity's mean, error and tau,
  // the derived quantities with their errors, `independent` (and each
  // quantity's) from the column samples, and converged in the summary and in
  // every estimate. The number of measured samples is not in the table: 0.
  std::optional<Measurement::Summary> measured;
};

// The three tables coordgame-batch writes (TableKind, run/table.h), read by
// the run layer's reader.
struct Table {
  TableKind kind = TableKind::Run;
  // Run: one series (its side inferred from c_sites / c_fraction);
  // SweepRuns: one per run, in run order.
  std::vector<RunSeries> runs;
  // Summary: the rows in file order.
  std::vector<SummaryRow> summary;
};

// Reads a table from its text. On failure returns false and sets `error` to
// one sentence saying what is wrong and where ("line 7: 'x' in column
// c_fraction is not a number"); `table` is then unspecified. A table needs
// at least two points to chart: two steps of a run, or two runs.
bool ReadTable(const QByteArray& text, Table& table, QString& error);

// Reads the file at `path`; errors begin with the path.
bool ReadTableFile(const QString& path, Table& table, QString& error);

}  // namespace coordgame
