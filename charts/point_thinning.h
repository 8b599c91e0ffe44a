#pragma once

#include <cstdint>
#include <vector>

#include "charts/chart_parameters.h"
#include "charts/tables.h"

namespace coordgame {

// Which steps of a run its chart keeps (see RunChart): on a logarithmic step
// axis a step at least 1/500 of a decade past the last kept one, on a linear
// axis one at least 1/1000 of the planned steps past it; step 0 has no place
// on a logarithmic axis. Plain arithmetic, no Qt objects.
class PointThinning {
 public:
  explicit PointThinning(std::int64_t plannedSteps);
  bool logarithmic() const { return logarithmic_; }
  // Whether the chart keeps `step` (steps ascend); a kept step becomes the
  // one the next is measured from.
  bool Keeps(std::int64_t step);
  // Keeps `step` whatever its distance: the last step of a run or a pause.
  void Keep(std::int64_t step);
  // Whether the last step offered was passed over although it has a place
  // on the axis: Finish shows it still.
  bool PassedOver() const { return passedOver_; }

 private:
  double Position(std::int64_t step) const;

  bool logarithmic_;
  double gap_;
  bool keptAny_ = false;
  double lastKept_ = 0.0;  // log10(step) or step
  bool passedOver_ = false;
};

// A run's series thinned as its chart will keep it, without a chart: what a
// run of any length holds for its chart, a few thousand points (500 per
// decade of steps at most), where every step would take 16 bytes. Step 0 is
// kept too, for a linear axis should the run end early.
class ThinnedRunSeries {
 public:
  explicit ThinnedRunSeries(std::int64_t plannedSteps) : thinning_(plannedSteps) {}
  // The C share at the end of `step`. Steps ascend.
  void Append(std::int64_t step, double cFraction);
  // The kept points and the last one appended.
  RunSeries Finish(const ChartParameters& parameters) const;
  std::size_t size() const { return steps_.size(); }

 private:
  PointThinning thinning_;
  std::vector<std::int64_t> steps_;
  std::vector<double> cFraction_;
  std::int64_t lastStep_ = -1;
  double lastShare_ = 0.0;
};

}  // namespace coordgame
