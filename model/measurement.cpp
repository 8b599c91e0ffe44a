/*
 * Turns lattice states into averages with error bars. Observe scans the cells into one
 * Observation; Measurement::Add passes each value to that quantity's BinningSeries and also sums
 * five moments into bins. Summarise reads both stores: binning gives the errors of the quantities,
 * and a jackknife over the bins gives those of chi, binder and payoff_fluct. It changes nothing,
 * so samples can still be added afterwards. CombineRuns joins the summaries of several runs, and
 * the remaining functions write a summary as text or table columns and check which steps get
 * measured.
 */
#include "model/measurement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <stdexcept>

#include "model/random.h"
#include "model/simulation.h"

namespace coordgame {

std::string_view QuantityName(Quantity quantity) {
  switch (quantity) {
    case Quantity::C: return "c";
    case Quantity::M: return "m";
    case Quantity::AbsM: return "abs_m";
    case Quantity::M2: return "m2";
    case Quantity::M4: return "m4";
    case Quantity::CdPairs: return "cd_pairs";
    case Quantity::Payoff: return "payoff";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

namespace {

// The C-D pairs: every site with the site to the right (y + 1) and the site
// below (x + 1). Read as one flat array, site i's right neighbour is i + 1
// and the one below i + side, but for the last column (its right neighbour
// is the row's first site) and the last row (below it is row 0), which are
// corrected afterwards. The flat loop runs in chunks whose sums fit 16 bits,
// so that it vectorises with sixteen-bit lanes and no reduction per row; it
// is compiled once more for AVX2 from the same body, and the counts, being
// integers, are equal on every path. measure_bench measured a 128 x 128 scan
// at 5 us of CPU row by row with a 32-bit sum (a fifth of a step of an
// invaded lattice), 1.7 us row by row in 16 bits, and 1.1 us flat.
[[gnu::always_inline]] inline std::int64_t CdPairsBody(const std::int16_t* cells,
                                                       std::int32_t side) {
  // With cells of 0 and 1 each XOR is at most 1. Four times this chunk could reach 131,072, and
  // even twice could reach 65,536, which wraps a 16-bit sum to 0.
  constexpr std::int64_t Chunk = 16384;  // two pairs a site: at most 32,768
  const std::int64_t sites = std::int64_t{side} * side;
  std::int64_t pairs = 0;
  // Stops one row early, because cells[i + side] would read past the array in the last row.
  for (std::int64_t start = 0; start < sites - side; start += Chunk) {
    const std::int64_t end = std::min(start + Chunk, sites - side);
    std::uint16_t sum = 0;
    for (std::int64_t i = start; i < end; ++i) {
      sum = static_cast<std::uint16_t>(sum + ((cells[i] ^ cells[i + 1]) + (cells[i] ^ cells[i + side])));
    }
    pairs += sum;
  }
  const std::int16_t* last = cells + (sites - side);
  // The last row pairs downwards with row 0. Its right-hand pairs are added here except the last
  // column's, which the next loop adds with every other row's.
  for (std::int32_t y = 0; y < side; ++y) {
    pairs += (last[y] ^ cells[y]) + (y + 1 < side ? last[y] ^ last[y + 1] : 0);
  }
  for (std::int64_t x = 0; x < side; ++x) {
    const std::int16_t* row = cells + x * side;
    // Swaps a wrong pair for the right one: at side 3 the flat loop compared cell 2 with cell 3,
    // the start of the next row, where the torus pairs it with cell 0. The last row never entered
    // the flat loop, so it has nothing to take back.
    pairs += row[side - 1] ^ row[0];
    if (x + 1 < side) pairs -= row[side - 1] ^ row[side];  // counted as flat neighbours
  }
  return pairs;
}

std::int64_t CdPairsPlain(const std::int16_t* cells, std::int32_t side) {
  return CdPairsBody(cells, side);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The shared body is force-inlined here, so it is compiled with this function's AVX2 target.
// Running it needs a processor with AVX2, hence the check in CdPairs.
__attribute__((target("avx2"))) std::int64_t CdPairsAvx2(const std::int16_t* cells,
                                                         std::int32_t side) {
  return CdPairsBody(cells, side);
}
#endif

std::int64_t CdPairs(const std::int16_t* cells, std::int32_t side) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Relies on every path other than Plain implying AVX2.
  if (BestVectorPath() != VectorPath::Plain) return CdPairsAvx2(cells, side);
#endif
  return CdPairsPlain(cells, side);
}

}  // namespace

Observation Observe(const Simulation& simulation) {
  const std::int32_t side = simulation.Side();
  const std::int64_t cSites = simulation.CSites();
  const std::int64_t cdPairs = CdPairs(simulation.Cells(), side);

  const std::int64_t sites = std::int64_t{side} * side;
  // Each C site ends four pairs: 4 cSites = 2 ccPairs + cdPairs.
  const std::int64_t ccPairs = (4 * cSites - cdPairs) / 2;
  // The three kinds share 2 * sites pairs. On a 4 x 4 lattice with a single C: cdPairs is 4,
  // ccPairs (4 - 4) / 2 = 0 and ddPairs 32 - 0 - 4 = 28.
  const std::int64_t ddPairs = 2 * sites - ccPairs - cdPairs;
  const double* payoff = simulation.Payoffs();  // own * 2 + neighbour: P, T, S, R
  // A pair pays both its ends. C-C and D-D pairs therefore count their entry twice, while a C-D
  // pair pays entry 1 to the D and entry 2 to the C.
  const double total = 2.0 * payoff[3] * static_cast<double>(ccPairs) +
                       2.0 * payoff[0] * static_cast<double>(ddPairs) +
                       (payoff[1] + payoff[2]) * static_cast<double>(cdPairs);

  const auto n = static_cast<double>(sites);
  // The difference is taken in integers, so a lattice that is half C gives exactly 0.
  const double m = static_cast<double>(2 * cSites - sites) / n;
  Observation o{};
  o[static_cast<int>(Quantity::C)] = static_cast<double>(cSites) / n;
  o[static_cast<int>(Quantity::M)] = m;
  o[static_cast<int>(Quantity::AbsM)] = std::abs(m);
  o[static_cast<int>(Quantity::M2)] = m * m;
  o[static_cast<int>(Quantity::M4)] = m * m * m * m;
  o[static_cast<int>(Quantity::CdPairs)] = static_cast<double>(cdPairs) / (2.0 * n);
  o[static_cast<int>(Quantity::Payoff)] = total / n;
  return o;
}

// --- BinningSeries ---

void BinningSeries::Add(double value) {
  ++count_;
  sum_ += value;
  AddBlock(0, value);
}

// Works like a carry in a binary counter: every second block at a level is averaged with the one
// before it and handed to the level above. Samples 1, 3, 5, 7 give level 1 the blocks 2 and 6, and
// level 2 the block 4.
void BinningSeries::AddBlock(int level, double blockMean) {
  Level& l = level_[level];
  levels_ = std::max(levels_, level + 1);
  ++l.blocks;
  // delta must be taken before the mean moves, and the second factor after it. For 1 then 3, delta
  // is 2, the mean becomes 2 and squares grows by 2 * (3 - 2) = 2, which is (1 - 2)^2 + (3 - 2)^2.
  const double delta = blockMean - l.mean;
  l.mean += delta / static_cast<double>(l.blocks);
  l.squares += delta * (blockMean - l.mean);
  if (!l.half) {
    // Holds the mean of the first half, not a sum, so the carry below is a plain average of two
    // means.
    l.pending = blockMean;
    l.half = true;
  } else {
    l.half = false;
    if (level + 1 < MaxLevels) AddBlock(level + 1, (l.pending + blockMean) / 2.0);
  }
}

double BinningSeries::Mean() const {
  return count_ == 0 ? 0.0 : sum_ / static_cast<double>(count_);
}

Estimate BinningSeries::Result() const {
  Estimate e;
  e.mean = Mean();
  e.independent = static_cast<double>(count_);
  // The variance divides by blocks - 1, so one sample has no error estimate.
  if (count_ < 2) return e;

  const auto error = [&](int k) {
    const auto b = static_cast<double>(level_[k].blocks);
    return std::sqrt(level_[k].squares / (b - 1.0) / b);
  };
  const double naive = error(0);
  // A constant series leaves here, before the ratio below would divide by 0.
  if (naive == 0.0) {
    e.converged = true;
    return e;
  }
  // Level k has count / 2^k finished blocks, so 1,024 samples make level 5 the top one with
  // exactly 32. It stays 0 for short series, which the MinBlocks test below then keeps from
  // claiming a plateau.
  int top = 0;  // the highest usable level
  while (top + 1 < levels_ && level_[top + 1].blocks >= MinBlocks) ++top;

  bool plateau = false;
  double err = error(0);
  // Without a plateau the largest error of the usable levels stands.
  for (int k = 0; k <= top; ++k) err = std::max(err, error(k));
  if (level_[0].blocks >= MinBlocks) {
    // Two usable levels must lie above k, so a plateau needs at least 128 samples. The search ends
    // at the first k that passes.
    for (int k = 0; k + 2 <= top && !plateau; ++k) {
      const double base = error(k);
      plateau = true;
      for (int j = k + 1; j <= top; ++j) {
        const double ej = error(j);
        // An error from few blocks is itself uncertain: with 32 blocks noise is ej / sqrt(62),
        // about 13% of ej, so such a level denies the plateau only when it exceeds base by about a
        // third.
        const double noise = ej / std::sqrt(2.0 * (static_cast<double>(level_[j].blocks) - 1.0));
        if (ej > base + PlateauSigmas * noise) plateau = false;
      }
      if (plateau) err = base;
    }
  }
  const double ratio = err / naive;
  e.error = err;
  // Correlation widens the error by sqrt(1 + 2 tau). An error 3 times the naive one gives tau = 4,
  // and 900 samples then count as 100 independent ones.
  e.tau = 0.5 * (ratio * ratio - 1.0);
  e.independent = static_cast<double>(count_) / (1.0 + 2.0 * e.tau);
  e.converged = plateau && static_cast<double>(count_) >= MinTauWindows * e.tau;
  return e;
}

// --- Measurement ---

Derived Derive(double m2, double absM, double m4, double payoff, double payoff2, double sites,
               double noise) {
  // In a fully ordered lattice m2 = m4 = 1 and the second term is 2/3; for Gaussian m, m4 = 3 m2^2
  // and it is 0. The order of the three values must follow Derived's fields.
  return {sites * (m2 - absM * absM) / noise, 1.0 - m4 / (3.0 * m2 * m2),
          sites * (payoff2 - payoff * payoff) / (noise * noise)};
}

namespace {
// The array's order is that of the moments list in Measurement::Add; change both together.
Derived DeriveFrom(const std::array<double, 5>& mean, double sites, double noise) {
  return Derive(mean[0], mean[1], mean[2], mean[3], mean[4], sites, noise);
}
}  // namespace

Measurement::Measurement(std::int32_t side, double noise)
    : sites_(static_cast<double>(side) * side), noise_(noise) {
  // Written as a negation so that NaN is rejected too.
  if (!(noise > 0.0)) throw std::invalid_argument("a measurement needs a noise K above 0");
}

void Measurement::Add(const Observation& o) {
  ++count_;
  for (int q = 0; q < QuantityCount; ++q) series_[q].Add(o[q]);
  const double payoff = o[static_cast<int>(Quantity::Payoff)];
  const Sums moments = {o[static_cast<int>(Quantity::M2)], o[static_cast<int>(Quantity::AbsM)],
                        o[static_cast<int>(Quantity::M4)], payoff, payoff * payoff};
  for (int i = 0; i < Moments; ++i) {
    open_[i] += moments[i];
    total_[i] += moments[i];
  }
  // Only a full bin is stored; until then its samples are in open_ and total_ alone.
  if (++openCount_ < binSize_) return;
  bins_[fullBins_++] = open_;
  open_ = {};
  openCount_ = 0;
  // Merging as soon as the array is full keeps the next write to bins_ in range. The open bin is
  // empty at this moment, so doubling the bin size cannot leave a half-filled bin of the old size.
  if (fullBins_ == 2 * JackknifeBins) MergeBins();
}

void Measurement::MergeBins() {
  // Merging in place is sound in ascending order: bin i is written from 2i and 2i + 1, which no
  // earlier pass has overwritten. 64 bins of 1 sample become 32 bins of 2.
  for (int i = 0; i < JackknifeBins; ++i) {
    for (int k = 0; k < Moments; ++k) bins_[i][k] = bins_[2 * i][k] + bins_[2 * i + 1][k];
  }
  for (int i = JackknifeBins; i < 2 * JackknifeBins; ++i) bins_[i] = {};
  fullBins_ = JackknifeBins;
  binSize_ *= 2;
}

Measurement::Summary Measurement::Summarise() const {
  Summary s;
  s.samples = count_;
  s.converged = count_ >= 2;
  s.independent = static_cast<double>(count_);
  for (int q = 0; q < QuantityCount; ++q) {
    s.quantity[q] = series_[q].Result();
    s.converged = s.converged && s.quantity[q].converged;
    s.independent = std::min(s.independent, s.quantity[q].independent);
  }

  Sums mean{};
  for (int k = 0; k < Moments; ++k) mean[k] = count_ == 0 ? 0.0 : total_[k] / static_cast<double>(count_);
  const Derived full = DeriveFrom(mean, sites_, noise_);

  // Leave-one-bin-out over the full bins.
  constexpr double Derived::*members[] = {&Derived::chi, &Derived::binder,
                                          &Derived::payoffFluctuation};
  Derived error;
  // With fewer than two full bins the derived errors stay 0.
  if (fullBins_ >= 2) {
    // Summed from the full bins rather than taken from total_, which also holds the open bin's
    // samples and would not match the divisor below.
    Sums binned{};
    for (int i = 0; i < fullBins_; ++i) {
      for (int k = 0; k < Moments; ++k) binned[k] += bins_[i][k];
    }
    // The number of samples that remain when one bin is left out: 40 bins of 4 leave 156.
    const double left = static_cast<double>(binSize_) * (fullBins_ - 1);
    std::array<Derived, 2 * JackknifeBins> leaveOut{};
    Derived average;
    for (int i = 0; i < fullBins_; ++i) {
      Sums without{};
      for (int k = 0; k < Moments; ++k) without[k] = (binned[k] - bins_[i][k]) / left;
      leaveOut[i] = DeriveFrom(without, sites_, noise_);
      for (const auto member : members) average.*member += leaveOut[i].*member / fullBins_;
    }
    // Leave-one-out values share nearly all their data and so scatter little; this factor scales
    // their squared deviations up to the variance of the full estimate. For a plain mean it gives
    // exactly sd / sqrt(bins).
    const double factor = static_cast<double>(fullBins_ - 1) / fullBins_;
    for (const auto member : members) {
      double squares = 0.0;
      for (int i = 0; i < fullBins_; ++i) squares += std::pow(leaveOut[i].*member - average.*member, 2);
      error.*member = std::sqrt(factor * squares);
    }
  }
  const auto derived = [&](auto member) {
    // Derived quantities have no binning series, so they borrow the worst independent count and
    // the joint convergence of the measured ones.
    return Estimate{full.*member, error.*member, 0.0, s.independent, s.converged};
  };
  s.chi = derived(&Derived::chi);
  s.binder = derived(&Derived::binder);
  s.payoffFluctuation = derived(&Derived::payoffFluctuation);
  return s;
}

// --- ensembles ---

Measurement::Summary CombineRuns(const std::vector<Measurement::Summary>& runs) {
  if (runs.size() == 1) return runs.front();
  const auto n = static_cast<double>(runs.size());
  // estimateOf picks one Estimate out of a summary, so the same rule serves the measured and the
  // derived quantities.
  const auto combine = [&](auto estimateOf) {
    Estimate e;
    e.converged = !runs.empty();
    double squares = 0.0;
    for (const Measurement::Summary& run : runs) {
      const Estimate& r = estimateOf(run);
      e.mean += r.mean / n;
      e.tau += r.tau / n;
      e.independent += r.independent;
      squares += r.error * r.error;
      e.converged = e.converged && r.converged;
    }
    double spread = 0.0;
    for (const Measurement::Summary& run : runs) spread += std::pow(estimateOf(run).mean - e.mean, 2);
    const double spreadError = runs.size() > 1 ? std::sqrt(spread / (n - 1.0) / n) : 0.0;
    // Two runs at 0.9 and -0.9 with errors of 0.01 combine to about 0.007, but their spread gives
    // 0.9, which is reported.
    e.error = std::max(std::sqrt(squares) / n, spreadError);
    return e;
  };
  Measurement::Summary ensemble;
  for (int q = 0; q < QuantityCount; ++q) {
    ensemble.quantity[q] = combine([q](const Measurement::Summary& s) -> const Estimate& {
      return s.quantity[q];
    });
  }
  ensemble.chi = combine([](const Measurement::Summary& s) -> const Estimate& { return s.chi; });
  ensemble.binder = combine([](const Measurement::Summary& s) -> const Estimate& { return s.binder; });
  ensemble.payoffFluctuation =
      combine([](const Measurement::Summary& s) -> const Estimate& { return s.payoffFluctuation; });
  ensemble.converged = !runs.empty();
  ensemble.independent = 0.0;
  for (const Measurement::Summary& run : runs) {
    ensemble.samples += run.samples;
    ensemble.independent += run.independent;
    ensemble.converged = ensemble.converged && run.converged;
  }
  return ensemble;
}

// --- for people ---

namespace {

// Formats with fewer than three conversions ignore the surplus arguments. Text beyond 159
// characters is cut off.
std::string Format(const char* format, double a, double b, double c) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

std::string DescribeMeasurement(const Measurement::Summary& s) {
  std::string text;
  for (int q = 0; q < QuantityCount; ++q) {
    const Estimate& e = s.quantity[q];
    std::string name(QuantityName(static_cast<Quantity>(q)));
    // Pads to the width of the fixed names in the derived table below, to keep the numbers
    // aligned.
    name.resize(13, ' ');
    text += name + Format("%.6f +- %.6f  tau %.1f", e.mean, e.error, e.tau) +
            (e.converged ? "\n" : "  (not converged)\n");
  }
  const std::pair<const char*, const Estimate*> derived[] = {
      {"chi          ", &s.chi}, {"binder       ", &s.binder}, {"payoff_fluct ", &s.payoffFluctuation}};
  for (const auto& [name, e] : derived) {
    text += std::string(name) + Format("%.6f +- %.6f", e->mean, e->error, 0.0) + "\n";
  }
  text += "samples      " + std::to_string(s.samples) + " measured, " +
          std::to_string(static_cast<std::int64_t>(s.independent)) + " independent\n";
  return text;
}

std::string ConvergenceWarning(const Measurement::Summary& s) {
  if (s.converged) return "";
  std::string names;
  double tau = 0.0;
  for (int q = 0; q < QuantityCount; ++q) {
    if (s.quantity[q].converged) continue;
    if (!names.empty()) names += ", ";
    names += QuantityName(static_cast<Quantity>(q));
    tau = std::max(tau, s.quantity[q].tau);
  }
  // 1,000 samples with tau 30 fall short of 50 * 30 = 1,500 and get the first reason. Otherwise
  // the missing plateau is to blame, as with a single sample, whose tau is 0.
  const std::string why =
      static_cast<double>(s.samples) < BinningSeries::MinTauWindows * tau
          ? " samples holds fewer than about 50 autocorrelation times (tau at least " +
                Format("%.0f", tau, 0.0, 0.0) + " samples)"
          : " samples is too short for the binning analysis to level off";
  return "the measurement is not converged: the error bars of " + names +
         " are lower bounds, as the window of " + std::to_string(s.samples) + why +
         "; measure more steps, or from a later step";
}

// --- windows and columns ---

std::int64_t MeasurementWindow::Samples(std::int64_t steps) const {
  // The test of every must precede the division. From 100, every 10, to step 500 gives 41 samples,
  // both ends included.
  if (every < 1 || from < 0 || from > steps) return 0;
  return (steps - from) / every + 1;
}

std::string MeasurementWindowError(const MeasurementWindow& window, std::int64_t steps,
                                   const MeasurementWindowNames& names) {
  const auto text = [](std::string_view view) { return std::string(view); };
  if (window.every < 1) {
    return text(names.every) + " is " + std::to_string(window.every) +
           "; it must be a whole number of at least 1";
  }
  if (window.from < 0 || window.from > steps) {
    return text(names.from) + " is " + std::to_string(window.from) + "; it must be a step from 0 to " +
           text(names.steps) + " (" + std::to_string(steps) + ")";
  }
  // The checks above guarantee at least one sample, so the count here can only be 1 and the
  // singular fits.
  if (const std::int64_t samples = window.Samples(steps); samples < 2) {
    return "the measurement window holds " + std::to_string(samples) + " step (" + text(names.from) +
           " " + std::to_string(window.from) + ", " + text(names.every) + " " +
           std::to_string(window.every) + ", " + text(names.steps) + " " + std::to_string(steps) +
           "); it must hold at least 2";
  }
  return "";
}

// The order must match MeasurementColumnValues entry for entry: 7 * 3 + 3 * 2 + 2 = 29 columns.
std::vector<std::string> MeasurementColumnNames() {
  std::vector<std::string> names;
  for (int q = 0; q < QuantityCount; ++q) {
    const std::string stem(QuantityName(static_cast<Quantity>(q)));
    for (const char* suffix : {"_mean", "_err", "_tau"}) names.push_back(stem + suffix);
  }
  for (const char* name : {"chi", "binder", "payoff_fluct"}) {
    names.push_back(name);
    names.push_back(std::string(name) + "_err");
  }
  names.push_back("samples");
  names.push_back("converged");
  return names;
}

std::vector<double> MeasurementColumnValues(const Measurement::Summary& s) {
  std::vector<double> values;
  for (const Estimate& e : s.quantity) {
    values.insert(values.end(), {e.mean, e.error, e.tau});
  }
  for (const Estimate* e : {&s.chi, &s.binder, &s.payoffFluctuation}) {
    values.insert(values.end(), {e->mean, e->error});
  }
  // This column holds the independent samples, not the number measured in s.samples.
  values.push_back(std::floor(s.independent));
  values.push_back(s.converged ? 1.0 : 0.0);
  return values;
}

}  // namespace coordgame
