#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace coordgame {

class Simulation;

// What one measured step records. With sigma = +1 for C and -1 for D:
//   c        the share of C sites
//   m        2c - 1, the mean of sigma
//   abs_m    |m|
//   m2, m4   m^2, m^4
//   cd_pairs the share of the 2 L^2 neighbour pairs that join a C and a D
//   payoff   the mean payoff per site: every site's total over its four
//            neighbours, averaged over the L^2 sites
enum class Quantity { C, M, AbsM, M2, M4, CdPairs, Payoff };
inline constexpr int QuantityCount = 7;
// The column stem of each quantity ("c", "m", "abs_m", "m2", "m4",
// "cd_pairs", "payoff"), in Quantity's order.
std::string_view QuantityName(Quantity quantity);

using Observation = std::array<double, QuantityCount>;

// The quantities of a simulation's present state, from one scan of its cells
// (two neighbour comparisons per site, no payoff sums: the mean payoff
// follows from the C count and the C-D pair count, because every one of the
// 2 L^2 pairs is a C-C, C-D or D-D pair). Reads the payoff table's first half;
// both halves are equal in every simulation (FillPayoffs).
Observation Observe(const Simulation& simulation);

// One statistic with its error bar. `tau` is the integrated autocorrelation
// time in measured samples, defined so that the variance of the mean is
// sigma^2 (1 + 2 tau) / n; `independent` is n / (1 + 2 tau).
struct Estimate {
  double mean = 0.0;
  double error = 0.0;
  double tau = 0.0;
  double independent = 0.0;
  bool converged = false;
};

// A binning analysis of one series, kept as it grows: level k holds blocks of
// 2^k consecutive samples (their count, mean and sum of squared deviations of
// the block means), plus the level's unfinished block. Memory is
// O(log2 n); Add costs O(1) amortised.
//
// Result(): the error of level k is sqrt(var_k / blocks_k), var_k the sample
// variance of its block means. Only levels with at least MinBlocks blocks are
// used. The plateau is the first level k, with at least two usable levels
// above it, such that no level above it lies more than PlateauSigmas of its
// own statistical uncertainty, err_j / sqrt(2 (blocks_j - 1)), above err_k;
// the error reported is err_k, the plateau level with the most blocks and so
// the least scatter. (Looking only at the next two levels stopped too early on
// series with a fast and a slow mode, m^2 on a small lattice, by 15 %; one
// sigma instead of two let a single high level out of noise deny a plateau to
// long, well-sampled series.)
// Then tau = ((err / err_0)^2 - 1) / 2: 0 for independent samples, phi /
// (1 - phi) for an AR(1) series x_t = phi x_(t-1) + noise. (The other
// convention in use, tau' = tau + 1/2, gives (1 + phi) / (2 (1 - phi)).)
// The result is converged when a plateau was found and n >= MinTauWindows *
// tau, i.e. the series holds at least about 50 autocorrelation times. Without
// a plateau the error and tau come from the highest usable level and are lower
// bounds. A constant series has error 0 and tau 0 and is converged once it
// has two samples; fewer samples give error 0, tau 0, not converged.
class BinningSeries {
 public:
  static constexpr std::int64_t MinBlocks = 32;
  static constexpr double MinTauWindows = 50.0;
  static constexpr double PlateauSigmas = 2.0;

  void Add(double value);
  std::int64_t Count() const { return count_; }
  double Mean() const;
  Estimate Result() const;

 private:
  static constexpr int MaxLevels = 64;
  struct Level {
    std::int64_t blocks = 0;
    double mean = 0.0;     // of the finished block means (Welford)
    double squares = 0.0;  // their sum of squared deviations
    double pending = 0.0;  // the unfinished block's sum of samples
    bool half = false;     // the unfinished block holds one half of two
  };
  void AddBlock(int level, double blockMean);
  std::int64_t count_ = 0;
  double sum_ = 0.0;
  int levels_ = 0;
  std::array<Level, MaxLevels> level_{};
};

// The derived quantities below, from the means of m^2, |m|, m^4, the mean
// payoff per site and its square, for L^2 sites at noise K.
struct Derived {
  double chi = 0.0, binder = 0.0, payoffFluctuation = 0.0;
};
Derived Derive(double m2, double absM, double m4, double payoff, double payoff2, double sites,
               double noise);

// A measurement window's statistics: every quantity's binning analysis, and
// jackknife estimates of the derived quantities over the same data:
//   chi     = L^2 (<m^2> - <|m|>^2) / K          (susceptibility per site)
//   binder  = 1 - <m^4> / (3 <m^2>^2)              (Binder cumulant)
//   payoff_fluct = L^2 (<payoff^2> - <payoff>^2) / K^2
//           where payoff is the mean payoff per site of one sample: the
//           variance of the lattice's total payoff divided by L^2 K^2, the
//           analogue of the specific heat per site.
// The jackknife works on between JackknifeBins and 2 JackknifeBins bins of
// equal size (bins are merged in pairs as the window grows, so memory stays
// fixed); samples beyond the last full bin enter the means but not the
// jackknife. A derived quantity's tau is 0 (it has none of its own).
class Measurement {
 public:
  static constexpr int JackknifeBins = 32;

  // L and K of the simulation measured; K > 0.
  Measurement(std::int32_t side, double noise);

  void Add(const Observation& observation);
  void Record(const Simulation& simulation) { Add(Observe(simulation)); }
  std::int64_t Count() const { return count_; }

  struct Summary {
    std::array<Estimate, QuantityCount> quantity;
    Estimate chi, binder, payoffFluctuation;
    std::int64_t samples = 0;  // measured samples
    // The smallest number of independent samples over the quantities.
    double independent = 0.0;
    // Every quantity converged.
    bool converged = false;
  };
  Summary Summarise() const;

 private:
  // What the derived quantities need of one bin: sums of m^2, |m|, m^4,
  // payoff and payoff^2.
  static constexpr int Moments = 5;
  using Sums = std::array<double, Moments>;
  void MergeBins();

  double sites_;
  double noise_;
  std::int64_t count_ = 0;
  std::array<BinningSeries, QuantityCount> series_;
  std::array<Sums, 2 * JackknifeBins> bins_{};
  Sums total_{};  // over every sample
  Sums open_{};   // the bin being filled
  std::int64_t binSize_ = 1, openCount_ = 0;
  int fullBins_ = 0;
};

// An ensemble of independent runs of one parameter set (different seeds,
// equal windows) as one summary. Each mean is the runs' average; its error is
// the larger of the runs' errors combined, sqrt(sum err_i^2) / n, and the
// standard error of the runs' spread, sd / sqrt(n): runs that settled in
// different states (a coordination game at low noise may) disagree by more
// than their own errors, and then the spread is the honest error. tau is the
// runs' average; samples and independent samples add up; the ensemble is
// converged when every run is. One run gives itself back.
Measurement::Summary CombineRuns(const std::vector<Measurement::Summary>& runs);

// A summary for people, one line a quantity, such as
// "abs_m      0.912340 +- 0.000101  tau 35.2", then chi, binder and
// payoff_fluct with their jackknife errors and the samples.
std::string DescribeMeasurement(const Measurement::Summary& summary);
// Empty when the summary is converged; otherwise one sentence naming the
// quantities whose error bars are only lower bounds, with the largest tau
// and the samples measured, and what to do about it.
std::string ConvergenceWarning(const Measurement::Summary& summary);

// Which steps of a run a measurement records: from, from + every, ... up to
// the run's last step. Step 0 is the initial state; a window from 0 measures
// it too.
struct MeasurementWindow {
  std::int64_t from = 0;
  std::int64_t every = 1;
  bool Measures(std::int64_t step) const { return step >= from && (step - from) % every == 0; }
  // The steps measured in a run of `steps` steps; 0 when from > steps.
  std::int64_t Samples(std::int64_t steps) const;
};

// How a front end names the window's settings in its messages.
struct MeasurementWindowNames {
  std::string_view from = "--measure-from", every = "--measure-every", steps = "--steps";
};
// Empty when the window suits a run of `steps` steps: every >= 1, 0 <= from
// <= steps, and at least two samples. Otherwise one sentence naming the
// setting and what is allowed, such as "--measure-from is 600; it must be a
// step from 0 to --steps (500)".
std::string MeasurementWindowError(const MeasurementWindow& window, std::int64_t steps,
                                   const MeasurementWindowNames& names = {});

// The columns a measurement adds to a summary row, in this order: for each
// quantity <name>_mean, <name>_err, <name>_tau; then chi, chi_err, binder,
// binder_err, payoff_fluct, payoff_fluct_err; samples (the smallest number of
// independent samples over the quantities, rounded down) and converged (1 or
// 0).
std::vector<std::string> MeasurementColumnNames();
std::vector<double> MeasurementColumnValues(const Measurement::Summary& summary);

}  // namespace coordgame
