/*
 * Draws C share against the step as lines that can grow while a run goes on. Append offers each
 * point to its line's own thinning; Keep widens the step axis where needed and adds the points
 * that pass, and Finish adds a last point that was passed over. Reset goes back to one empty line
 * and has BuildStepAxis choose the scale from the planned steps. All lines share both axes.
 */
#include "charts/run_chart.h"

#include <QChart>
#include <QGraphicsScene>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QValueAxis>
#include <cmath>

#include "charts/chart_style.h"

namespace coordgame {

namespace {

// The least of 1, 2, 5 × 10^k that is at least `value` (>= 1).
double NiceAbove(double value) {
  // For 230 the candidates run 1, 2, 5, 10, 20, 50, 100, 200, 500, and 500 is returned.
  double power = 1.0;
  while (true) {
    for (double m : {1.0, 2.0, 5.0}) {
      if (m * power >= value) return m * power;
    }
    power *= 10.0;
  }
}

}  // namespace

RunChart::RunChart(const ChartParameters& parameters, std::int64_t plannedSteps) : chart_(new QChart) {
  chart_->legend()->hide();
  auto* share = new QValueAxis;
  share->setRange(0.0, 1.0);
  SetTicks(share, 0.0, 0.1);
  StyleAxis(share, QStringLiteral("C share"));
  chart_->addAxis(share, Qt::AlignLeft);
  shareAxis_ = share;
  // The first line must exist before Reset, which reuses lines_.front(); BuildStepAxis attaches
  // the step axis to it later.
  AddLine(QString(), QColor(LoneSeriesColor));
  Reset(parameters, plannedSteps);
}

RunChart::~RunChart() {
  // A chart in a scene belongs to that scene, so it is deleted here only if it still exists and no
  // scene holds it.
  if (chart_ != nullptr && chart_->scene() == nullptr) delete chart_.data();
}

std::size_t RunChart::AddLine(const QString& name, const QColor& color) {
  Line line;
  line.thinning = PointThinning(plannedSteps_);
  line.series = new QLineSeries;
  QPen pen(color);
  // A lone line stands out; many overlapping lines stay apart.
  pen.setWidthF(lines_.empty() ? 2.5 : 1.8);
  line.series->setPen(pen);
  line.series->setName(name);
  chart_->addSeries(line.series);
  line.series->attachAxis(shareAxis_);
  if (stepAxis_ != nullptr) line.series->attachAxis(stepAxis_);
  lines_.push_back(line);
  if (!name.isEmpty()) chart_->legend()->show();
  // A line without a name stays out of the legend even when named lines make the legend visible.
  for (QLegendMarker* marker : chart_->legend()->markers(line.series)) marker->setVisible(!name.isEmpty());
  return lines_.size() - 1;
}

void RunChart::SetTitle(const QString& title) { chart_->setTitle(title); }

void RunChart::Reset(const ChartParameters& parameters, std::int64_t plannedSteps) {
  plannedSteps_ = std::max<std::int64_t>(plannedSteps, 1);
  while (lines_.size() > 1) {
    chart_->removeSeries(lines_.back().series);
    // removeSeries hands the series back to the caller, so it has to be deleted here. Indexes
    // above 0 that AddLine returned are no longer valid after this loop.
    delete lines_.back().series;
    lines_.pop_back();
  }
  QLineSeries* own = lines_.front().series;
  own->clear();
  // Clears the line's last point and thinning but keeps its series, with its pen and attached
  // axes.
  lines_.front() = Line{};
  lines_.front().series = own;
  lines_.front().thinning = PointThinning(plannedSteps_);
  anyKept_ = false;
  chart_->legend()->hide();
  StyleChart(chart_, ChartTitle(QStringLiteral("C share over time"), DescribeParameters(parameters)));
  BuildStepAxis();
}

void RunChart::BuildStepAxis() {
  const bool logarithmic = PointThinning(plannedSteps_).logarithmic();
  // The two scales need different axis classes, so a change of scale replaces the axis; otherwise
  // the old one is reused with a new range.
  if (stepAxis_ != nullptr && logarithmic != logarithmic_) {
    chart_->removeAxis(stepAxis_);
    delete stepAxis_;
    stepAxis_ = nullptr;
  }
  logarithmic_ = logarithmic;
  axisMin_ = logarithmic_ ? 1.0 : 0.0;
  // The axis starts short and grows with the data: a plan of 420 steps starts at 0 to 10, a plan
  // of 4 at 0 to 4.
  axisMax_ = std::min(10.0, static_cast<double>(plannedSteps_));
  if (stepAxis_ != nullptr) {
    stepAxis_->setRange(axisMin_, axisMax_);
    if (!logarithmic_) SetTicks(static_cast<QValueAxis*>(stepAxis_), 0.0, NiceStep(axisMax_, 5));
    return;
  }
  if (logarithmic_) {
    auto* axis = new QLogValueAxis;
    axis->setBase(10.0);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    axis->setMinorTickCount(8);
    axis->setMinorGridLineVisible(true);
    axis->setMinorGridLineColor(QColor(0xf0, 0xf0, 0xf0));
    axis->setRange(axisMin_, axisMax_);
    stepAxis_ = axis;
    StyleAxis(axis, QStringLiteral("step (logarithmic)"));
  } else {
    auto* axis = new QValueAxis;
    axis->setRange(axisMin_, axisMax_);
    SetTicks(axis, 0.0, NiceStep(axisMax_, 5));
    stepAxis_ = axis;
    StyleAxis(axis, QStringLiteral("step"));
  }
  chart_->addAxis(stepAxis_, Qt::AlignBottom);
  for (Line& line : lines_) line.series->attachAxis(stepAxis_);
}

void RunChart::GrowStepAxis(std::int64_t step) {
  const auto value = static_cast<double>(step);
  double min = axisMin_;
  if (logarithmic_) {
    // Step 37 gives decade 10. The first kept point sets the left edge there, even to the right of
    // 1, and later points can only move it left. Thinning refuses steps below 1 on this scale, so
    // the logarithm is finite.
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    min = anyKept_ ? std::min(min, decade) : decade;
  }
  double max = axisMax_;
  if (value > axisMax_) {
    max = NiceAbove(value);
    // With 420 steps planned, step 230 would round up to 500 and is capped at 420; step 450 has
    // outrun the plan and gets 500.
    if (step <= plannedSteps_) max = std::min(max, static_cast<double>(plannedSteps_));
  }
  // Most of the work is skipped for a point that already fits, which spares the axis a needless
  // update.
  if (min == axisMin_ && max == axisMax_) return;
  axisMin_ = min;
  axisMax_ = max;
  stepAxis_->setRange(axisMin_, axisMax_);
  if (!logarithmic_) SetTicks(static_cast<QValueAxis*>(stepAxis_), 0.0, NiceStep(axisMax_, 5));
}

void RunChart::Keep(Line& line, std::int64_t step, double cFraction) {
  // GrowStepAxis reads anyKept_ as it was before this point, so the flag is set afterwards.
  GrowStepAxis(step);
  line.series->append(static_cast<double>(step), cFraction);
  anyKept_ = true;
}

void RunChart::Append(std::size_t index, std::int64_t step, double cFraction) {
  Line& line = lines_.at(index);
  // Remembered even when thinning passes the step over, because Finish may still need to draw it.
  line.lastStep = step;
  line.lastShare = cFraction;
  if (line.thinning.Keeps(step)) Keep(line, step, cFraction);
}

void RunChart::Finish() {
  for (Line& line : lines_) {
    if (line.thinning.PassedOver()) {
      // Marks the point as kept, so calling Finish again adds nothing and points appended after a
      // pause are spaced from here.
      line.thinning.Keep(line.lastStep);
      Keep(line, line.lastStep, line.lastShare);
    }
  }
}

}  // namespace coordgame
