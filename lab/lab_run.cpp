#include "lab/lab_run.h"

#include <algorithm>
#include <exception>
#include <new>

#include "run/run_loop.h"

namespace coordgame {

struct LabRun::Shared {
  std::mutex mutex;
  std::condition_variable wake;     // the window has a command for the worker
  std::condition_variable changed;  // the worker became idle or stopped
  std::function<void()> published;

  // Commands, read and cleared by the worker.
  std::optional<Parameters> build;
  std::unique_ptr<Simulation> adopt;  // with its counts from step 0
  std::vector<std::int64_t> adoptCounts;
  std::optional<std::vector<CheckpointAnnex>> save;  // a checkpoint asked for
  std::optional<std::string> saved;                  // and its bytes, once made
  std::int64_t savedStep = 0;
  std::int64_t pendingSteps = 0;
  bool running = false;
  double rate = 0;
  bool rateChanged = true;
  std::int64_t measureFrom = 0;
  bool measureChanged = false;
  bool quit = false;

  // The worker's state.
  bool idle = false;
  bool stopped = false;
  RunSnapshot snapshot;
};

namespace {

constexpr auto FrameInterval = std::chrono::microseconds(1'000'000 / LabRun::FramesPerSecond);

// The lattice as a picture: the engine keeps site (x, y) at x * side + y,
// the picture at row y, column x. Copied in square tiles so that both sides
// of the transpose stay in cache on large lattices.
void DrawLattice(const Simulation& simulation, QImage& picture) {
  const std::int32_t side = simulation.Side();
  if (picture.width() != side || picture.format() != QImage::Format_Indexed8) {
    picture = QImage(side, side, QImage::Format_Indexed8);
    picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  }
  const std::int16_t* cells = simulation.Cells();
  constexpr std::int32_t Tile = 64;
  for (std::int32_t y0 = 0; y0 < side; y0 += Tile) {
    const std::int32_t y1 = std::min(side, y0 + Tile);
    for (std::int32_t x0 = 0; x0 < side; x0 += Tile) {
      const std::int32_t x1 = std::min(side, x0 + Tile);
      for (std::int32_t y = y0; y < y1; ++y) {
        uchar* line = picture.scanLine(y);
        for (std::int32_t x = x0; x < x1; ++x) {
          line[x] = static_cast<uchar>(cells[static_cast<std::int64_t>(x) * side + y]);
        }
      }
    }
  }
}

// The worker's side of a LabRun: everything it touches without the lock.
// It steps at its own pace and records each step through the run loop's
// recorder, whose chart points are the counts handed to the window.
class Worker : public RunHooks {
 public:
  explicit Worker(std::shared_ptr<LabRun::Shared> shared) : shared_(std::move(shared)) {
    record_.steps = MaxLabSteps;
  }

  void Point(std::int64_t step, std::int64_t cSites) override {
    (void)step;
    counts_.push_back(cSites);
  }

  void Loop() {
    std::unique_lock lock(shared_->mutex);
    for (;;) {
      if (shared_->quit) break;
      if (shared_->build) {
        const Parameters parameters = *shared_->build;
        shared_->build.reset();
        lock.unlock();
        Build(parameters);
        Publish(true);
        lock.lock();
        continue;
      }
      if (shared_->adopt) {
        std::unique_ptr<Simulation> simulation = std::move(shared_->adopt);
        std::vector<std::int64_t> counts = std::move(shared_->adoptCounts);
        lock.unlock();
        Adopt(std::move(simulation), std::move(counts));
        Publish(true);
        lock.lock();
        continue;
      }
      if (shared_->save) {
        // Between two steps, with the lock held: the state after the last.
        if (simulation_ != nullptr) {
          shared_->saved = SaveCheckpoint(*simulation_, *shared_->save);
          shared_->savedStep = simulation_->StepsDone();
        }
        shared_->save.reset();
        shared_->changed.notify_all();
        continue;
      }
      if (shared_->measureChanged) {
        record_.window.from = shared_->measureFrom;
        shared_->measureChanged = false;
        if (simulation_ != nullptr) measurement_.emplace(simulation_->Side(), simulation_->GetParameters().noise);
        unpublished_ = true;
      }
      const auto now = LabClock::now();
      if (shared_->rateChanged) {
        pacer_.SetRate(shared_->rate);
        pacer_.Restart(now);
        shared_->rateChanged = false;
      }
      bool step = false;
      bool paced = false;
      if (simulation_ == nullptr || finished_) {
        shared_->pendingSteps = 0;
      } else if (shared_->pendingSteps > 0) {
        --shared_->pendingSteps;
        step = true;
      } else if (shared_->running) {
        if (!wasRunning_) pacer_.Restart(now);
        wasRunning_ = true;
        if (!pacer_.Unlimited() && now < pacer_.Due()) {
          if (unpublished_) {
            // Show the last step while waiting for the next.
            lock.unlock();
            Publish(false);
            lock.lock();
          } else {
            shared_->wake.wait_until(lock, pacer_.Due());
          }
          continue;
        }
        step = true;
        paced = true;
      }
      if (!paced) wasRunning_ = false;
      if (!step) {
        if (unpublished_) {
          lock.unlock();
          Publish(false);
          lock.lock();
          continue;
        }
        shared_->idle = true;
        shared_->changed.notify_all();
        shared_->wake.wait(lock);
        continue;
      }

      lock.unlock();
      simulation_->Step();
      recorder_->Record(*simulation_, false);
      unpublished_ = true;
      if (simulation_->StepsDone() >= MaxLabSteps) finished_ = true;
      const auto after = LabClock::now();
      if (paced) pacer_.Stepped(after);
      if (after - lastPublished_ >= FrameInterval) Publish(false);
      lock.lock();
    }
    shared_->stopped = true;
    shared_->changed.notify_all();
  }

 private:
  void Build(const Parameters& parameters) {
    // The old lattice goes first, so that a large new one never needs room for both.
    simulation_.reset();
    counts_.clear();
    finished_ = false;
    error_.clear();
    try {
      simulation_ = std::make_unique<Simulation>(parameters);
      simulation_->BuildInitialState();
      measurement_.emplace(parameters.side, parameters.noise);
      recorder_.emplace(record_, *this, &*measurement_);
      recorder_->Record(*simulation_, false);
    } catch (const std::bad_alloc&) {
      simulation_.reset();
      error_ = QStringLiteral("Side L %1 does not fit in memory").arg(parameters.side);
    } catch (const std::exception& error) {
      simulation_.reset();
      error_ = QString::fromStdString(error.what());
    }
    parameters_ = parameters;
    ++runId_;
  }

  void Adopt(std::unique_ptr<Simulation> simulation, std::vector<std::int64_t> counts) {
    simulation_ = std::move(simulation);
    finished_ = simulation_->StepsDone() >= MaxLabSteps;
    error_.clear();
    parameters_ = simulation_->GetParameters();
    measurement_.emplace(simulation_->Side(), parameters_.noise);
    recorder_.emplace(record_, *this, &*measurement_);
    recorder_->Recorded(simulation_->StepsDone());
    counts_ = std::move(counts);
    ++runId_;
  }

  // Hands the state after the last step to the window. `newRun`: the counts
  // start a new series.
  void Publish(bool newRun) {
    if (simulation_ != nullptr) {
      DrawLattice(*simulation_, picture_);
    } else {
      picture_ = QImage();
    }
    {
      std::lock_guard lock(shared_->mutex);
      RunSnapshot& snapshot = shared_->snapshot;
      snapshot.runId = runId_;
      snapshot.parameters = parameters_;
      snapshot.step = simulation_ != nullptr ? simulation_->StepsDone() : 0;
      snapshot.cSites = simulation_ != nullptr ? simulation_->CSites() : 0;
      snapshot.sites = simulation_ != nullptr ? simulation_->Sites() : 0;
      snapshot.picture = picture_;
      if (newRun) snapshot.newCounts.clear();
      snapshot.newCounts.insert(snapshot.newCounts.end(), counts_.begin(), counts_.end());
      snapshot.measured = simulation_ != nullptr ? measurement_->Summarise() : Measurement::Summary{};
      snapshot.running = shared_->running && !finished_ && simulation_ != nullptr;
      snapshot.finished = finished_;
      snapshot.error = error_;
      if (shared_->published) shared_->published();
    }
    counts_.clear();
    unpublished_ = false;
    lastPublished_ = LabClock::now();
  }

  std::shared_ptr<LabRun::Shared> shared_;
  std::unique_ptr<Simulation> simulation_;
  Parameters parameters_;
  std::uint64_t runId_ = 0;
  RecordPlan record_;  // chart points only: the lab saves on demand
  std::optional<Measurement> measurement_;  // of the current run, fed by recorder_
  std::optional<RunRecorder> recorder_;  // of the current run
  std::vector<std::int64_t> counts_;  // after each step not yet published
  QImage picture_;
  QString error_;
  StepPacer pacer_;
  bool wasRunning_ = false;
  bool finished_ = false;
  bool unpublished_ = false;
  LabClock::time_point lastPublished_{};
};

}  // namespace

LabRun::LabRun(std::function<void()> published) : shared_(std::make_shared<Shared>()) {
  shared_->published = std::move(published);
  thread_ = std::thread([shared = shared_] { Worker(shared).Loop(); });
}

LabRun::~LabRun() {
  std::unique_lock lock(shared_->mutex);
  shared_->quit = true;
  shared_->published = nullptr;
  shared_->wake.notify_all();
  if (shared_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return shared_->stopped; })) {
    lock.unlock();
    thread_.join();
  } else {
    // The worker keeps its state alive through its own share of it.
    lock.unlock();
    thread_.detach();
  }
}

void LabRun::Build(const Parameters& parameters) {
  std::lock_guard lock(shared_->mutex);
  shared_->build = parameters;
  shared_->adopt.reset();
  shared_->pendingSteps = 0;
  shared_->running = false;
  shared_->idle = false;
  shared_->wake.notify_all();
}

void LabRun::Adopt(std::unique_ptr<Simulation> simulation, std::vector<std::int64_t> counts) {
  std::lock_guard lock(shared_->mutex);
  shared_->build.reset();
  shared_->adopt = std::move(simulation);
  shared_->adoptCounts = std::move(counts);
  shared_->pendingSteps = 0;
  shared_->running = false;
  shared_->idle = false;
  shared_->wake.notify_all();
}

std::optional<std::string> LabRun::SaveState(const std::vector<CheckpointAnnex>& annexes,
                                             std::int64_t& step, std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  shared_->running = false;
  shared_->pendingSteps = 0;
  shared_->saved.reset();
  shared_->save = annexes;
  shared_->idle = false;
  shared_->wake.notify_all();
  if (!shared_->changed.wait_for(lock, timeout, [this] { return !shared_->save.has_value(); })) {
    shared_->save.reset();
    return std::nullopt;
  }
  step = shared_->savedStep;
  return std::move(shared_->saved);
}

void LabRun::SetRunning(bool running) {
  std::lock_guard lock(shared_->mutex);
  shared_->running = running;
  // Steps asked for one by one and not yet begun go too: a pause stops after
  // the step under way, however many were queued (at side 8192 a burst of S
  // presses would otherwise step on for many seconds).
  shared_->pendingSteps = 0;
  shared_->idle = false;
  shared_->wake.notify_all();
}

void LabRun::StepOnce() {
  std::lock_guard lock(shared_->mutex);
  shared_->running = false;
  ++shared_->pendingSteps;
  shared_->idle = false;
  shared_->wake.notify_all();
}

void LabRun::SetMeasureFrom(std::int64_t from) {
  std::lock_guard lock(shared_->mutex);
  shared_->measureFrom = from;
  shared_->measureChanged = true;
  shared_->idle = false;
  shared_->wake.notify_all();
}

void LabRun::SetRate(double stepsPerSecond) {
  std::lock_guard lock(shared_->mutex);
  shared_->rate = stepsPerSecond;
  shared_->rateChanged = true;
  shared_->wake.notify_all();
}

RunSnapshot LabRun::Take() {
  std::lock_guard lock(shared_->mutex);
  RunSnapshot snapshot = shared_->snapshot;
  shared_->snapshot.newCounts.clear();
  return snapshot;
}

bool LabRun::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [this] { return shared_->idle; });
}

}  // namespace coordgame
