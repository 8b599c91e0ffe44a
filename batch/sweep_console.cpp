/*
 * Turns a sweep's figures into one line of progress and paces how often it is shown. Due only
 * answers from the time and tenth of the last report, which Report records, so a caller asks Due
 * first and then calls Report. Messages and the bar share one stream, and barShown_ tells whether
 * the cursor still stands on a bar.
 */
#include "batch/sweep_console.h"

#include <cmath>

namespace coordgame {
namespace {

constexpr auto BarInterval = std::chrono::milliseconds(250);
constexpr auto LineInterval = std::chrono::seconds(60);
constexpr int BarWidth = 12;

}  // namespace

std::string FormatSweepProgress(ProgressStyle style, const SweepFigures& f) {
  // By work, so that runs of bigger sides and runs half done count as they
  // should; by runs when the runs have no steps.
  const double share = f.workTotal > 0 ? std::min(1.0, f.workDone / f.workTotal)
                       : f.total > 0   ? static_cast<double>(f.done) / static_cast<double>(f.total)
                                       : 1.0;
  const double rate = f.seconds > 0 ? static_cast<double>(f.done) / f.seconds : 0.0;
  // Assumes the pace so far holds: 25 of 100 units in 30 s leave 30 * 75 / 25 = 90 s. Before any
  // work is done there is no pace, hence NAN.
  const double left =
      f.workDone > 0 ? f.seconds * (f.workTotal - f.workDone) / f.workDone : NAN;
  const std::string runsPerSecond = f.done > 0 ? Printf("%.3g", rate) : std::string("?");
  std::string slowest;
  if (f.slowestRun >= 0) {
    slowest = style == ProgressStyle::Bar
                  ? Printf(", slowest run %lld at step %lld/%lld", static_cast<long long>(f.slowestRun),
                           static_cast<long long>(f.slowestStep), static_cast<long long>(f.steps))
                  : Printf("; slowest in flight: run %lld at step %lld of %lld",
                           static_cast<long long>(f.slowestRun),
                           static_cast<long long>(f.slowestStep), static_cast<long long>(f.steps));
  }
  if (style == ProgressStyle::Bar) {
    // Rounds down, so a share of 0.99 fills 11 of 12 and the last # waits for 1.0. The share must
    // not pass 1, or the count of dots below would go negative.
    const int filled = static_cast<int>(share * BarWidth);
    return Printf("[%s%s] %lld/%lld runs %s runs/s %s left%s", std::string(filled, '#').c_str(),
                  std::string(BarWidth - filled, '.').c_str(), static_cast<long long>(f.done),
                  static_cast<long long>(f.total), runsPerSecond.c_str(),
                  FormatDuration(left).c_str(), slowest.c_str());
  }
  return Printf("%lld of %lld runs (%d%%), %s runs/s, %s left%s", static_cast<long long>(f.done),
                static_cast<long long>(f.total), static_cast<int>(share * 100.0),
                runsPerSecond.c_str(), FormatDuration(left).c_str(), slowest.c_str());
}

SweepConsole::SweepConsole(ProgressStyle style, std::FILE* out) : style_(style), out_(out) {}

bool SweepConsole::Due(std::int64_t done, std::int64_t total) const {
  const auto since = Clock::now() - lastShown_;
  switch (style_) {
    case ProgressStyle::Off:
      return false;
    case ProgressStyle::Bar:
      return since >= BarInterval;
    case ProgressStyle::Lines:
      // Whole tenths by integer division: of 40 runs, 3 done give 0 and 4 give 1, which is due if
      // the last report stood at 0.
      return (total > 0 && done * 10 / total > lastTenth_) || since >= LineInterval;
  }
  return false;
}

void SweepConsole::Report(const SweepFigures& figures) {
  if (style_ == ProgressStyle::Off) return;
  const std::string line = FormatSweepProgress(style_, figures);
  lastShown_ = Clock::now();
  if (style_ == ProgressStyle::Bar) {
    // \r returns to the line's start, ESC[K clears what a longer line left.
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    barShown_ = true;
  } else {
    // Keeps the tenth reached, not the next one, so a jump over several tenths prints one line.
    lastTenth_ = figures.total > 0 ? figures.done * 10 / figures.total : 10;
    std::fprintf(out_, "coordgame-batch: %s\n", line.c_str());
  }
  // The bar has no line end, so a buffered stream could hold it back without this.
  std::fflush(out_);
}

void SweepConsole::Note(const std::string& text) {
  if (style_ != ProgressStyle::Off) Print(text);
}

void SweepConsole::Error(const std::string& text) { Print(text); }

void SweepConsole::Print(const std::string& text) {
  // Leaves the bar on its own line so that the text does not run into it; the next Report draws a
  // new bar below.
  if (barShown_) {
    std::fputc('\n', out_);
    barShown_ = false;
  }
  std::fprintf(out_, "coordgame-batch: %s\n", text.c_str());
  std::fflush(out_);
}

}  // namespace coordgame
