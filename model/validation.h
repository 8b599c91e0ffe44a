#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/measurement.h"

namespace coordgame {

// The check of the dynamics against exact results on the zero-field line
// T = 1 + S (exact_ising.h): (a) the spontaneous |m| below K_c on one side,
// from an all-C start, against Onsager and Yang; (b) the Binder cumulant of
// several sides over K around K_c, whose crossings estimate K_c.
struct ValidationPlan {
  double temptation = 0.6, sucker = -0.4;  // J = 0.2, h = 0
  std::int32_t seed = 2593;
  // (a): noises as fractions of the exact K_c.
  std::int32_t magnetisationSide = 0;
  std::vector<double> magnetisationRatios;
  std::int64_t magnetisationSteps = 0;
  // (b): per side, the measured steps; the same noises for every side.
  std::vector<std::int32_t> binderSides;
  std::vector<std::int64_t> binderSteps;
  std::vector<double> binderRatios;
  // Each run first makes steps / EquilibrationShare unmeasured steps.
  static constexpr std::int64_t EquilibrationShare = 5;
};
// `quick`: (a) on side 32 and (b) on sides 8, 16, 32, some ten seconds on
// one core of a desktop; otherwise (a) on side 128 and (b) on sides 16, 32,
// 64, with the precision for a review of the physics.
ValidationPlan StandardValidationPlan(bool quick);

// One measured run: its side, noise and statistics.
struct ValidationPoint {
  std::int32_t side = 0;
  double noise = 0.0;
  Measurement::Summary summary;
};
struct ValidationRuns {
  std::vector<ValidationPoint> magnetisation;  // in the plan's order
  std::vector<ValidationPoint> binder;         // side by side, noise by noise
};

// Every run of the plan, on `threads` threads (each run has its own
// simulation, so the results do not depend on their number). After each run
// `progress(done, total)` is called, on the thread that ran it but never
// two at once. Each run's seed is the plan's.
ValidationRuns RunValidation(const ValidationPlan& plan, int threads,
                             const std::function<void(int done, int total)>& progress);

// The verdict on the runs. `exactShift` multiplies the coupling J of the
// exact formulas (so K_c too): 1 for the check itself; a test gives 1.03 to
// show that the check fails when the exact result is off by 3 %.
struct ValidationVerdict {
  static constexpr double MaxZ = 4.0;              // |z| of every |m| point
  static constexpr double MaxCrossingShift = 0.01;  // of the estimate from K_c

  double criticalNoise = 0.0;  // K_c of the exact formula
  struct Row {
    double noise = 0.0, measured = 0.0, error = 0.0, exact = 0.0, z = 0.0;
    bool converged = false;
  };
  std::vector<Row> magnetisation;
  // Where U of one side meets U of the next larger one: a weighted straight
  // line through their difference over the plan's noises, and its root.
  struct Crossing {
    std::int32_t smaller = 0, larger = 0;
    bool found = false;  // a rising difference with its root inside the noises
    double noise = 0.0, error = 0.0;
  };
  std::vector<Crossing> crossings;
  // The estimate of K_c: the crossing of the two largest sides.
  Crossing estimate;
  bool magnetisationAgrees = false, crossingAgrees = false, passed = false;
};
ValidationVerdict JudgeValidation(const ValidationPlan& plan, const ValidationRuns& runs,
                                  double exactShift = 1.0);

}  // namespace coordgame
