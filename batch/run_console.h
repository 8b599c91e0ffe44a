#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace coordgame {

// What a batch run tells its user on stderr while it runs.
enum class ProgressStyle {
  Off,    // --quiet: errors only
  Bar,    // stderr is a terminal: one line redrawn a few times a second
  Lines,  // stderr is a file or a pipe: one line at every tenth of the run
};

// The figures one progress report shows.
struct ProgressFigures {
  std::int64_t step = 0;
  std::int64_t totalSteps = 0;
  double stepsPerSecond = 0.0;  // 0: not known yet
  double cFraction = 0.0;
};

// One line of progress, without line end: a bar (Bar) or a sentence (Lines).
std::string FormatProgress(ProgressStyle style, const ProgressFigures& figures);

// A duration as m:ss, or h:mm:ss from an hour on; "?" when not finite.
std::string FormatDuration(double seconds);

// snprintf into a string, for the progress lines (at most 319 characters).
template <class... Values>
std::string Printf(const char* format, Values... values) {
  char buffer[320];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

class RunConsole {
 public:
  RunConsole(ProgressStyle style, std::FILE* out);

  // Starts the clock for a run of totalSteps steps on `sites` sites.
  // `parameters` names the parameters that differ from the defaults (empty
  // for the window's run); the first line of progress shows them.
  void Begin(std::int64_t totalSteps, std::int64_t initialCSites, std::int64_t sites,
             const QString& parameters);
  // Whether a report for this step would show now. The run counts C sites
  // only for steps it reports, so ask first.
  bool Due(std::int64_t step) const;
  void Report(std::int64_t step, std::int64_t cSites);
  // A line of information; shown unless quiet.
  void Note(const QString& text);
  // A line saying what went wrong; always shown.
  void Error(const QString& text);
  // A line of the run's results, which nothing else shows; always shown.
  void Result(const QString& text);

  double SecondsSinceBegin() const;

 private:
  using Clock = std::chrono::steady_clock;
  void EndBar();
  void Print(const QString& text);

  ProgressStyle style_;
  std::FILE* out_;
  std::int64_t totalSteps_ = 0;
  std::int64_t sites_ = 1;
  Clock::time_point begin_;
  Clock::time_point lastShown_;
  std::int64_t lastTenth_ = 0;  // Lines: tenths of the run already reported
  bool barShown_ = false;       // Bar: a bar is on the current line
};

}  // namespace coordgame
