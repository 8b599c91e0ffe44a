#include "model/validation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "model/exact_ising.h"
#include "model/simulation.h"

namespace coordgame {

ValidationPlan StandardValidationPlan(bool quick) {
  ValidationPlan plan;
  plan.magnetisationRatios = {0.6, 0.7, 0.8, 0.85, 0.88, 0.91, 0.93, 0.95};
  plan.binderRatios = {0.97, 0.98, 0.99, 1.0, 1.01, 1.02, 1.03};
  if (quick) {
    plan.magnetisationSide = 32;
    plan.magnetisationSteps = 40000;
    plan.binderSides = {8, 16, 32};
    plan.binderSteps = {100000, 200000, 200000};
  } else {
    plan.magnetisationSide = 128;
    plan.magnetisationSteps = 100000;
    plan.binderSides = {16, 32, 64};
    // Over K_c +- 3 % side 64's cumulant falls from 0.66 to 0.26, more than
    // a parabola through the difference follows: its crossing with side 32
    // comes out 0.7 % below K_c, within the 1 % allowed but six of its
    // standard errors away. Noises within 1.5 % would suit side 64 better.
    plan.binderSteps = {400000, 400000, 800000};
  }
  return plan;
}

namespace {

Measurement::Summary MeasuredRun(const ValidationPlan& plan, std::int32_t side, double noise,
                                 std::int64_t steps) {
  Parameters p;
  p.side = side;
  p.temptation = plan.temptation;
  p.sucker = plan.sucker;
  p.noise = noise;
  p.initialC = 1.0;
  p.seed = plan.seed;
  Simulation simulation(p);
  simulation.BuildInitialState();
  for (std::int64_t step = 0; step < steps / ValidationPlan::EquilibrationShare; ++step) {
    simulation.Step();
  }
  Measurement measurement(side, noise);
  for (std::int64_t step = 0; step < steps; ++step) {
    simulation.Step();
    measurement.Record(simulation);
  }
  return measurement.Summarise();
}

}  // namespace

ValidationRuns RunValidation(const ValidationPlan& plan, int threads,
                             const std::function<void(int done, int total)>& progress) {
  const double criticalNoise = OnsagerCriticalNoise(IsingOf(plan.temptation, plan.sucker).j);
  ValidationRuns runs;
  struct Job {
    ValidationPoint* point;
    std::int64_t steps;
  };
  std::vector<Job> jobs;
  runs.magnetisation.resize(plan.magnetisationRatios.size());
  runs.binder.resize(plan.binderSides.size() * plan.binderRatios.size());
  for (std::size_t i = 0; i < plan.magnetisationRatios.size(); ++i) {
    runs.magnetisation[i].side = plan.magnetisationSide;
    runs.magnetisation[i].noise = plan.magnetisationRatios[i] * criticalNoise;
    jobs.push_back({&runs.magnetisation[i], plan.magnetisationSteps});
  }
  for (std::size_t s = 0; s < plan.binderSides.size(); ++s) {
    for (std::size_t k = 0; k < plan.binderRatios.size(); ++k) {
      ValidationPoint& point = runs.binder[s * plan.binderRatios.size() + k];
      point.side = plan.binderSides[s];
      point.noise = plan.binderRatios[k] * criticalNoise;
      jobs.push_back({&point, plan.binderSteps[s]});
    }
  }
  // The costliest runs first, so that no thread is left with a long one at
  // the end.
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    return a.steps * a.point->side * a.point->side > b.steps * b.point->side * b.point->side;
  });

  std::atomic<std::size_t> next{0};
  std::mutex reporting;
  int done = 0;
  const auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      ValidationPoint& point = *jobs[i].point;
      point.summary = MeasuredRun(plan, point.side, point.noise, jobs[i].steps);
      const std::lock_guard lock(reporting);
      ++done;
      if (progress) progress(done, static_cast<int>(jobs.size()));
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < std::max(threads, 1); ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return runs;
}

namespace {

// Solves the symmetric 3 x 3 system a x = b in place (Cramer's rule); false
// when it is singular.
bool Solve3(const double a[3][3], const double b[3], double x[3]) {
  const auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(a);
  if (!(std::abs(d) > 0.0)) return false;
  for (int column = 0; column < 3; ++column) {
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) m[i][j] = j == column ? b[i] : a[i][j];
    }
    x[column] = det(m) / d;
  }
  return true;
}

// Where U of the smaller side meets U of the larger: a weighted parabola
// through their difference D(K) = U_smaller - U_larger over the noises (D
// bends over a range of +-3 % of K_c; a straight line put the root of two
// small sides 4 standard errors off), and its root nearest the middle,
// where D rises. The error follows from the parabola's covariance at the
// root, divided by D's slope there.
ValidationVerdict::Crossing Cross(const ValidationPoint* smaller, const ValidationPoint* larger,
                                  std::size_t count) {
  ValidationVerdict::Crossing c;
  c.smaller = smaller[0].side;
  c.larger = larger[0].side;
  const double centre = (smaller[0].noise + smaller[count - 1].noise) / 2.0;
  double normal[3][3] = {}, right[3] = {};
  for (std::size_t k = 0; k < count; ++k) {
    const double a = smaller[k].summary.binder.error, b = larger[k].summary.binder.error;
    const double weight = 1.0 / std::max(a * a + b * b, 1e-300);
    const double difference = smaller[k].summary.binder.mean - larger[k].summary.binder.mean;
    const double x = smaller[k].noise - centre;
    const double powers[3] = {1.0, x, x * x};
    for (int i = 0; i < 3; ++i) {
      right[i] += weight * powers[i] * difference;
      for (int j = 0; j < 3; ++j) normal[i][j] += weight * powers[i] * powers[j];
    }
  }
  double f[3];
  if (count < 3 || !Solve3(normal, right, f)) return c;
  // Newton's method from the middle on f0 + f1 x + f2 x^2.
  double x = 0.0;
  for (int i = 0; i < 50; ++i) {
    const double slope = f[1] + 2.0 * f[2] * x;
    if (!(slope > 0.0)) return c;
    x -= (f[0] + f[1] * x + f[2] * x * x) / slope;
  }
  const double slope = f[1] + 2.0 * f[2] * x;
  if (!(slope > 0.0) || !std::isfinite(x)) return c;
  // var D(x) = g^T N^-1 g with g = (1, x, x^2): solve N y = g.
  const double g[3] = {1.0, x, x * x};
  double y[3];
  if (!Solve3(normal, g, y)) return c;
  c.noise = centre + x;
  c.error = std::sqrt(std::max(g[0] * y[0] + g[1] * y[1] + g[2] * y[2], 0.0)) / slope;
  c.found = c.noise >= smaller[0].noise && c.noise <= smaller[count - 1].noise;
  return c;
}

}  // namespace

ValidationVerdict JudgeValidation(const ValidationPlan& plan, const ValidationRuns& runs,
                                  double exactShift) {
  const double coupling = IsingOf(plan.temptation, plan.sucker).j * exactShift;
  ValidationVerdict v;
  v.criticalNoise = OnsagerCriticalNoise(coupling);

  v.magnetisationAgrees = !runs.magnetisation.empty();
  for (const ValidationPoint& point : runs.magnetisation) {
    const Estimate& m = point.summary.quantity[static_cast<int>(Quantity::AbsM)];
    ValidationVerdict::Row row;
    row.noise = point.noise;
    row.measured = m.mean;
    row.error = m.error;
    row.exact = OnsagerMagnetisation(coupling, point.noise);
    row.z = (m.mean - row.exact) / m.error;
    row.converged = m.converged;
    // Written so that a NaN z (no error) fails.
    v.magnetisationAgrees = v.magnetisationAgrees && std::abs(row.z) <= ValidationVerdict::MaxZ;
    v.magnetisation.push_back(row);
  }

  const std::size_t count = plan.binderRatios.size();
  for (std::size_t s = 0; s + 1 < plan.binderSides.size(); ++s) {
    v.crossings.push_back(Cross(&runs.binder[s * count], &runs.binder[(s + 1) * count], count));
  }
  if (!v.crossings.empty()) v.estimate = v.crossings.back();
  v.crossingAgrees = v.estimate.found && std::abs(v.estimate.noise - v.criticalNoise) <=
                                             ValidationVerdict::MaxCrossingShift * v.criticalNoise;
  v.passed = v.magnetisationAgrees && v.crossingAgrees;
  return v;
}

}  // namespace coordgame
