#include "lab/lab_pacing.h"

namespace coordgame {

void StepPacer::SetRate(double stepsPerSecond) {
  period_ = stepsPerSecond > 0
                ? std::chrono::duration_cast<LabClock::duration>(
                      std::chrono::duration<double>(1.0 / stepsPerSecond))
                : LabClock::duration(0);
}

void StepPacer::Stepped(LabClock::time_point now) {
  due_ += period_;
  if (due_ + period_ < now) due_ = now;
}

void RateMeter::Sample(LabClock::time_point now, std::int64_t step) {
  samples_.emplace_back(now, step);
  // Keep one sample at or beyond the window's start, so that a slow rate
  // (one step a second) still spans the whole window.
  while (samples_.size() > 2 && samples_[1].first <= now - window_) samples_.pop_front();
}

double RateMeter::StepsPerSecond() const {
  if (samples_.size() < 2) return -1;
  const auto span = std::chrono::duration<double>(samples_.back().first - samples_.front().first);
  if (span.count() < 0.1) return -1;
  return static_cast<double>(samples_.back().second - samples_.front().second) / span.count();
}

}  // namespace coordgame
