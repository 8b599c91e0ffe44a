#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "charts/figure.h"
#include "charts/tables.h"

namespace coordgame {

// The charts of coordgame's tables. Each builder returns the figure, or null
// with one sentence in `error` when the data cannot make a chart.

// One run: its C share against the step (the RunChart of the run).
std::unique_ptr<Figure> BuildRunFigure(const RunSeries& run);

// A sweep's summary, by how many parameters vary besides the seed:
//   none (seeds only)  the final C share of each seed;
//   one                the final C share against it, mean over the seeds with
//                      a band of one standard deviation and every run as a
//                      dot; below, the half step against it;
//   two                a heat map of the mean final C share over the grid,
//                      the first in column order (side, T, S, K, c0)
//                      across, the second up, with a viridis colour scale;
//   more               no chart: the error names the parameters to fix.
// When every row is measured (SummaryRow::measured), the runs of one point
// (its seeds) combine into one ensemble (CombineRuns) and the final C share
// gives way to the measured one: none and one draw each point's ensemble
// mean of c with its standard error as a bar (and every run's own mean as a
// dot when a point has several seeds), two colours each cell by the ensemble
// mean. Titles count the points that are not converged.
std::unique_ptr<Figure> BuildSummaryFigure(const std::vector<SummaryRow>& rows, QString& error);

// Empty when a summary's chart can show a sweep in which `varying` vary
// besides the seed (in column order); otherwise the sentence that
// BuildSummaryFigure refuses it with. A sweep asks before its first run.
QString SummaryChartRefusal(const std::vector<Parameter>& varying);

// A sweep's runs: every run's C share against the step on one chart,
// coloured by the parameters that vary (seeds share a colour).
std::unique_ptr<Figure> BuildRunsFigure(const std::vector<RunSeries>& runs, QString& error);

// The figure that fits the table's kind.
std::unique_ptr<Figure> BuildTableFigure(const Table& table, QString& error);

// The whole way from data in memory to the bytes of a chart file, its format
// chosen by the extension of `path` (nothing is written: the caller writes
// the bytes whole). False with one sentence in `error` on any failure.
// These are what a run calls for --plot FILE.
bool RenderTableChart(const Table& table, const QString& path, QSize size, QByteArray& bytes,
                      QString& error);
bool RenderRunChart(const RunSeries& run, const QString& path, QSize size, QByteArray& bytes,
                    QString& error);
bool RenderSummaryChart(const std::vector<SummaryRow>& rows, const QString& path, QSize size,
                        QByteArray& bytes, QString& error);

}  // namespace coordgame
