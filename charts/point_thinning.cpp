#include "charts/point_thinning.h"

#include <algorithm>
#include <cmath>

namespace coordgame {

namespace {

// Runs planned this long or longer get a logarithmic step axis (PointThinning
// decides, RunChart draws the axis it chose).
constexpr std::int64_t LogAxisFromSteps = 1000;
// Kept points lie at least this far apart: a decade over 500 points, or a
// linear axis over 1,000.
constexpr double LogGap = 1.0 / 500.0;
constexpr double LinearPoints = 1000.0;

}  // namespace

PointThinning::PointThinning(std::int64_t plannedSteps)
    : logarithmic_(plannedSteps >= LogAxisFromSteps),
      gap_(logarithmic_ ? LogGap : static_cast<double>(std::max<std::int64_t>(plannedSteps, 1)) / LinearPoints) {}

double PointThinning::Position(std::int64_t step) const {
  return logarithmic_ ? std::log10(static_cast<double>(step)) : static_cast<double>(step);
}

bool PointThinning::Keeps(std::int64_t step) {
  if (logarithmic_ && step < 1) return false;
  if (keptAny_ && Position(step) - lastKept_ < gap_) {
    passedOver_ = true;
    return false;
  }
  Keep(step);
  return true;
}

void PointThinning::Keep(std::int64_t step) {
  keptAny_ = true;
  lastKept_ = Position(step);
  passedOver_ = false;
}

void ThinnedRunSeries::Append(std::int64_t step, double cFraction) {
  if (step == lastStep_) return;  // a step recorded twice (the last one)
  lastStep_ = step;
  lastShare_ = cFraction;
  if (thinning_.Keeps(step) || step == 0) {
    steps_.push_back(step);
    cFraction_.push_back(cFraction);
  }
}

RunSeries ThinnedRunSeries::Finish(const ChartParameters& parameters) const {
  RunSeries run{parameters, steps_, cFraction_};
  if (thinning_.PassedOver()) {
    run.steps.push_back(lastStep_);
    run.cFraction.push_back(lastShare_);
  }
  return run;
}

}  // namespace coordgame
