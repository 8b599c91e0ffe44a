#pragma once

#include <QPointer>
#include <QColor>
#include <QString>
#include <cstdint>
#include <vector>

#include "charts/chart_parameters.h"
#include "charts/point_thinning.h"

QT_BEGIN_NAMESPACE
class QChart;
class QLineSeries;
class QAbstractAxis;
QT_END_NAMESPACE

namespace coordgame {

// The C share of one run against the step, as a Qt chart: the lab shows it
// live in a QChartView, and coordgame-batch renders the same chart to a file.
//
// The step axis is logarithmic once a run is planned for 1,000 steps or more,
// so that an invasion in the first few hundred steps of 500,000 is as wide as
// the rest of the run; step 0 has no place on it and is left out (the initial
// share is in the title). Shorter runs get a linear step axis from 0. The C
// share axis always spans 0 to 1, so charts compare at a glance.
//
// Append is cheap enough to call at the end of every step: a point is kept
// only when it lies at least 1/500 of a decade (log axis) or 1/1000 of the
// planned steps (linear axis) past the last kept one, so the series never
// holds more than a few thousand points, and the step axis grows in steps of
// 1, 2, 5 × 10^k, so it changes a handful of times per decade.
class RunChart {
 public:
  // plannedSteps: the last step the run is planned to reach (>= 1).
  RunChart(const ChartParameters& parameters, std::int64_t plannedSteps);
  // Deletes the chart unless a view or scene has taken it.
  ~RunChart();
  RunChart(const RunChart&) = delete;
  RunChart& operator=(const RunChart&) = delete;

  // The chart. A QChartView that is given it (setChart) owns it from then on;
  // this object keeps updating it while both live.
  QChart* chart() const { return chart_; }

  // Adds the C share (0 to 1) at the end of `step`. Steps must ascend.
  void Append(std::int64_t step, double cFraction) { Append(0, step, cFraction); }
  // Shows the last appended point even when Append passed it over: call it
  // when the run ends or pauses.
  void Finish();

  // More runs on the same axes (a sweep's runs table): AddLine returns the
  // index to append to; line 0 is the chart's own. An empty name keeps the
  // line out of the legend, which shows once a line has a name.
  std::size_t AddLine(const QString& name, const QColor& color);
  void Append(std::size_t line, std::int64_t step, double cFraction);
  // A title as ChartTitle makes it (rich text).
  void SetTitle(const QString& title);
  // Forgets the points and the added lines and starts over for another run.
  void Reset(const ChartParameters& parameters, std::int64_t plannedSteps);

  // The series drawn and the axes, for tests that map data to pixels.
  QLineSeries* series(std::size_t line = 0) const { return lines_.at(line).series; }
  QAbstractAxis* stepAxis() const { return stepAxis_; }
  QAbstractAxis* shareAxis() const { return shareAxis_; }
  bool logarithmic() const { return logarithmic_; }

 private:
  void BuildStepAxis();
  void GrowStepAxis(std::int64_t step);

  // One line's series and what Append needs to thin it out.
  struct Line {
    QLineSeries* series = nullptr;
    PointThinning thinning{1};
    std::int64_t lastStep = -1;
    double lastShare = 0.0;
  };
  void Keep(Line& line, std::int64_t step, double cFraction);

  QPointer<QChart> chart_;
  std::vector<Line> lines_;
  QAbstractAxis* stepAxis_ = nullptr;
  QAbstractAxis* shareAxis_ = nullptr;
  std::int64_t plannedSteps_ = 1;
  bool logarithmic_ = false;
  double axisMin_ = 0.0;
  double axisMax_ = 0.0;
  bool anyKept_ = false;  // by any line: the log axis starts at its decade
};

}  // namespace coordgame
