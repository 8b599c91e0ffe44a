/*
 * Shows a batch run's progress and messages on one stream, as a redrawn bar or as separate lines.
 * Begin stores the totals and starts the clock, and has to come before Due and Report, which
 * measure against them. The run asks Due whether a step is worth reporting, then calls Report,
 * which formats the figures and remembers what was shown. Messages go through Print, which first
 * ends a bar that is still on the line.
 */
#include "batch/run_console.h"

#include <cmath>
#include <cstdio>

namespace coordgame {

namespace {
// The least time between two redraws, so at most about four a second while the run goes on.
constexpr auto BarInterval = std::chrono::milliseconds(250);
// Narrow enough that the whole line, at its longest, fits in 80 columns: a
// line that wraps cannot be redrawn with a carriage return.
constexpr int BarWidth = 16;
}  // namespace

std::string FormatDuration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "?";
  // Rounds before splitting into units, so 59.6 seconds give 1:00 and not 0:60. 3725 seconds give
  // 1:02:05.
  const auto total = static_cast<long long>(std::llround(seconds));
  if (total >= 3600) {
    return Printf("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  }
  return Printf("%lld:%02lld", total / 60, total % 60);
}

std::string FormatProgress(ProgressStyle style, const ProgressFigures& figures) {
  // A run of no steps counts as finished, which also avoids dividing by zero.
  const double done = figures.totalSteps > 0
                          ? static_cast<double>(figures.step) / static_cast<double>(figures.totalSteps)
                          : 1.0;
  // NAN stands for an unknown rate; FormatDuration turns it into "?".
  const double left = figures.stepsPerSecond > 0
                          ? static_cast<double>(figures.totalSteps - figures.step) / figures.stepsPerSecond
                          : NAN;
  const std::string rate = figures.stepsPerSecond > 0 ? Printf("%.0f", figures.stepsPerSecond) : "?";
  // Cut off, not rounded: step 999 of 1000 shows 99%.
  const int percent = static_cast<int>(done * 100.0);
  if (style == ProgressStyle::Bar) {
    // The step must lie between 0 and totalSteps, or one of the two repeat counts below could go
    // negative. Half of the run fills 8 of the 16 places.
    const int filled = static_cast<int>(done * BarWidth);
    const std::string bar = std::string(filled, '#') + std::string(BarWidth - filled, '.');
    return Printf("[%s] %3d%% step %lld/%lld %s steps/s C %.4f %s left", bar.c_str(), percent,
                  static_cast<long long>(figures.step), static_cast<long long>(figures.totalSteps),
                  rate.c_str(), figures.cFraction, FormatDuration(left).c_str());
  }
  return Printf("step %lld of %lld (%d%%), %s steps/s, C fraction %.4f, %s left",
                static_cast<long long>(figures.step), static_cast<long long>(figures.totalSteps),
                percent, rate.c_str(), figures.cFraction, FormatDuration(left).c_str());
}

RunConsole::RunConsole(ProgressStyle style, std::FILE* out) : style_(style), out_(out) {}

void RunConsole::Begin(std::int64_t totalSteps, std::int64_t initialCSites, std::int64_t sites,
                       const QString& parameters) {
  totalSteps_ = totalSteps;
  sites_ = sites;
  begin_ = Clock::now();
  lastShown_ = begin_;
  lastTenth_ = 0;
  const QString with = parameters.isEmpty() ? QString() : QStringLiteral(" with ") + parameters;
  if (style_ == ProgressStyle::Lines) {
    Note(QStringLiteral("running %1 steps%2 from the initial state (%3 C sites)")
             .arg(totalSteps)
             .arg(with)
             .arg(initialCSites));
  } else if (style_ == ProgressStyle::Bar && totalSteps > 0) {
    // The bar has no room for them: a line above it names the parameters.
    if (!parameters.isEmpty()) Note(QStringLiteral("running%1").arg(with));
    // Drawn at once, so that a slow first step does not look like a hang.
    Report(0, initialCSites);
  }
}

bool RunConsole::Due(std::int64_t step) const {
  switch (style_) {
    case ProgressStyle::Off:
      return false;
    case ProgressStyle::Bar:
      // The last step is due whatever the time, so that the bar can end full.
      return step == totalSteps_ || Clock::now() - lastShown_ >= BarInterval;
    case ProgressStyle::Lines:
      // With 250 steps, step 25 is the first in tenth 1 and is due; once it is reported, the next
      // is step 50.
      return totalSteps_ > 0 && step * 10 / totalSteps_ > lastTenth_;
  }
  return false;
}

void RunConsole::Report(std::int64_t step, std::int64_t cSites) {
  if (style_ == ProgressStyle::Off) return;
  const double seconds = SecondsSinceBegin();
  ProgressFigures figures;
  figures.step = step;
  figures.totalSteps = totalSteps_;
  // The average since Begin, not the current speed. Zero makes both the rate and the time left
  // show as "?".
  figures.stepsPerSecond = step > 0 && seconds > 0 ? static_cast<double>(step) / seconds : 0.0;
  figures.cFraction = static_cast<double>(cSites) / static_cast<double>(sites_);
  const std::string line = FormatProgress(style_, figures);
  if (style_ == ProgressStyle::Bar) {
    // \r returns to the line's start, ESC[K clears what a longer line left.
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    barShown_ = true;
    lastShown_ = Clock::now();
  } else {
    // Stores the tenth actually reached, so a step that jumps over several tenths gives one line,
    // not one for each.
    lastTenth_ = totalSteps_ > 0 ? step * 10 / totalSteps_ : 10;
    std::fprintf(out_, "coordgame-batch: %s\n", line.c_str());
  }
  // A bar has no line end, so a buffered stream could otherwise hold it back.
  std::fflush(out_);
}

void RunConsole::Note(const QString& text) {
  if (style_ != ProgressStyle::Off) Print(text);
}

void RunConsole::Error(const QString& text) { Print(text); }

void RunConsole::Result(const QString& text) { Print(text); }

double RunConsole::SecondsSinceBegin() const {
  return std::chrono::duration<double>(Clock::now() - begin_).count();
}

// Leaves the last bar visible and moves below it. Without this a message would be appended to the
// bar's line.
void RunConsole::EndBar() {
  if (!barShown_) return;
  std::fputc('\n', out_);
  barShown_ = false;
}

void RunConsole::Print(const QString& text) {
  EndBar();
  std::fprintf(out_, "coordgame-batch: %s\n", text.toLocal8Bit().constData());
  std::fflush(out_);
}

}  // namespace coordgame
