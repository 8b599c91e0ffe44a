#include "lab/lab_run.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "lab/lab_pacing.h"
#include "picture/lattice_picture.h"
#include "run/run_loop.h"

namespace coordgame {

struct LabRun::Inputs {
  std::mutex mutex;
  std::condition_variable wake;     // an input was set, or the worker is to stop
  std::condition_variable changed;  // the worker fell idle or answered a save
  std::function<void(RunSnapshot)> show;  // set before the worker starts, then only read

  // Set by the window, read and cleared by the worker.
  std::optional<Parameters> build;
  std::unique_ptr<Simulation> adopt;  // with its counts from adoptFrom
  std::int64_t adoptFrom = 0;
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
  bool abort = false;

  // Set by the worker: it waits with nothing to do and nothing left to show.
  bool idle = false;
};

namespace {

// The worker's side of a LabRun: everything it touches without the lock.
// It steps at its own pace and records each step through the run loop's
// recorder, whose chart points are the counts handed to the window.
class Worker : public RunHooks {
 public:
  explicit Worker(LabRun::Inputs& inputs) : inputs_(inputs) { record_.steps = MaxLabSteps; }

  void Point(std::int64_t step, std::int64_t cSites) override {
    (void)step;
    counts_.push_back(cSites);
  }

  void Loop() {
    std::unique_lock lock(inputs_.mutex);
    while (!inputs_.abort) {
      if (inputs_.build) {
        const Parameters parameters = *inputs_.build;
        inputs_.build.reset();
        lock.unlock();
        Build(parameters);
        Publish(Frame::Always);
        lock.lock();
        continue;
      }
      if (inputs_.adopt) {
        std::unique_ptr<Simulation> simulation = std::move(inputs_.adopt);
        std::vector<std::int64_t> counts = std::move(inputs_.adoptCounts);
        const std::int64_t from = inputs_.adoptFrom;
        lock.unlock();
        Adopt(std::move(simulation), from, std::move(counts));
        Publish(Frame::Always);
        lock.lock();
        continue;
      }
      if (inputs_.save) {
        // Between two steps, with the lock held: the state after the last.
        if (simulation_ != nullptr) {
          inputs_.saved = SaveCheckpoint(*simulation_, *inputs_.save);
          inputs_.savedStep = simulation_->StepsDone();
        }
        inputs_.save.reset();
        inputs_.changed.notify_all();
        continue;
      }
      if (inputs_.measureChanged) {
        record_.window.from = inputs_.measureFrom;
        inputs_.measureChanged = false;
        if (simulation_ != nullptr) measurement_.emplace(simulation_->Side(), parameters_.noise);
        unpublished_ = true;
      }
      const auto now = LabClock::now();
      if (inputs_.rateChanged) {
        pacer_.SetRate(inputs_.rate);
        pacer_.Restart(now);
        inputs_.rateChanged = false;
      }
      bool step = false;
      bool paced = false;
      if (simulation_ == nullptr || finished_) {
        inputs_.pendingSteps = 0;
      } else if (inputs_.pendingSteps > 0) {
        --inputs_.pendingSteps;
        step = true;
      } else if (inputs_.running) {
        if (!wasRunning_) pacer_.Restart(now);
        wasRunning_ = true;
        if (!pacer_.Unlimited() && now < pacer_.Due()) {
          // Between paced steps the last one is shown once a frame is due,
          // so a slow rate shows every step and a fast one 60 a second.
          const auto frameDue = lastPublished_ + LabRun::FrameInterval;
          if (unpublished_ && now >= frameDue) {
            lock.unlock();
            Publish(Frame::IfFree);
            lock.lock();
          } else {
            inputs_.wake.wait_until(lock, unpublished_ ? std::min(pacer_.Due(), frameDue) : pacer_.Due());
          }
          continue;
        }
        step = true;
        paced = true;
      }
      if (!paced) wasRunning_ = false;
      if (!step) {
        // The window learns that the run stopped, too: its chart and status
        // show the last step as final.
        if (unpublished_ || shownRunning_) {
          lock.unlock();
          Publish(Frame::Always);
          lock.lock();
          continue;
        }
        inputs_.idle = true;
        inputs_.changed.notify_all();
        inputs_.wake.wait(lock);
        continue;
      }

      lock.unlock();
      simulation_->Step();
      recorder_->Record(*simulation_, false);
      unpublished_ = true;
      if (simulation_->StepsDone() >= MaxLabSteps) finished_ = true;
      const auto after = LabClock::now();
      if (paced) pacer_.Stepped(after);
      if (after - lastPublished_ >= LabRun::FrameInterval) Publish(Frame::IfFree);
      lock.lock();
    }
  }

 private:
  void Build(const Parameters& parameters) {
    // The old lattice and pictures go first, so that a large new one never
    // needs room for both.
    simulation_.reset();
    DropPictures();
    counts_.clear();
    seriesFrom_ = 0;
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

  void Adopt(std::unique_ptr<Simulation> simulation, std::int64_t from, std::vector<std::int64_t> counts) {
    simulation_ = std::move(simulation);
    DropPictures();
    finished_ = simulation_->StepsDone() >= MaxLabSteps;
    error_.clear();
    parameters_ = simulation_->GetParameters();
    measurement_.emplace(simulation_->Side(), parameters_.noise);
    recorder_.emplace(record_, *this, &*measurement_);
    recorder_->Recorded(simulation_->StepsDone());
    counts_ = std::move(counts);
    seriesFrom_ = from;
    ++runId_;
  }

  enum class Frame {
    IfFree,  // while running: skipped when the window still holds both pictures
    Always,  // before the worker waits: the window must see where the run stands
  };

  // Hands the state after the last step to the window, the picture drawn
  // into whichever of the two pictures the window no longer holds.
  void Publish(Frame frame) {
    QImage* picture = nullptr;
    if (simulation_ != nullptr) {
      picture = FreePicture();
      if (picture == nullptr && frame == Frame::IfFree) {
        // The window has not taken the last frame yet: the counts wait for
        // the next, a frame interval on.
        lastPublished_ = LabClock::now();
        return;
      }
      if (picture == nullptr) {
        // A stop while the window lags: a third picture, left to the window
        // when it is done with it.
        pictures_[nextPicture_] = QImage();
        picture = &pictures_[nextPicture_];
        nextPicture_ = 1 - nextPicture_;
      }
      RenderLatticeInto(*simulation_, *picture);
    }
    RunSnapshot snapshot;
    snapshot.runId = runId_;
    snapshot.parameters = parameters_;
    snapshot.seriesFrom = seriesFrom_;
    snapshot.newCounts = std::move(counts_);
    counts_.clear();
    if (simulation_ != nullptr) {
      snapshot.step = simulation_->StepsDone();
      snapshot.cSites = simulation_->CSites();
      snapshot.sites = simulation_->Sites();
      snapshot.picture = *picture;
      snapshot.measured = measurement_->Summarise();
    }
    snapshot.finished = finished_;
    snapshot.error = error_;
    {
      std::lock_guard lock(inputs_.mutex);
      snapshot.running = inputs_.running && !finished_ && simulation_ != nullptr;
    }
    unpublished_ = false;
    shownRunning_ = snapshot.running;
    lastPublished_ = LabClock::now();
    if (inputs_.show) inputs_.show(std::move(snapshot));
  }

  void DropPictures() {
    for (QImage& picture : pictures_) picture = QImage();
  }

  // One of the two pictures that no other QImage shares (the window let go
  // of it), or nullptr.
  QImage* FreePicture() {
    for (QImage& picture : pictures_) {
      if (picture.isNull() || picture.isDetached()) return &picture;
    }
    return nullptr;
  }

  LabRun::Inputs& inputs_;
  std::unique_ptr<Simulation> simulation_;
  Parameters parameters_;
  std::uint64_t runId_ = 0;
  RecordPlan record_;  // chart points only: the lab saves on demand
  std::optional<Measurement> measurement_;  // of the current run, fed by recorder_
  std::optional<RunRecorder> recorder_;  // of the current run
  std::vector<std::int64_t> counts_;  // after each step not yet published
  std::int64_t seriesFrom_ = 0;
  QImage pictures_[2];
  int nextPicture_ = 0;  // the one replaced when the window holds both
  QString error_;
  StepPacer pacer_;
  bool wasRunning_ = false;
  bool finished_ = false;
  bool unpublished_ = false;   // steps or a measurement the window has not been shown
  bool shownRunning_ = false;  // the last snapshot handed over said running
  LabClock::time_point lastPublished_{};
};

}  // namespace

LabRun::LabRun(std::function<void(RunSnapshot)> show) : inputs_(std::make_unique<Inputs>()) {
  inputs_->show = std::move(show);
  thread_ = std::thread([inputs = inputs_.get()] { Worker(*inputs).Loop(); });
}

LabRun::~LabRun() {
  {
    std::lock_guard lock(inputs_->mutex);
    inputs_->abort = true;
  }
  inputs_->wake.notify_all();
  thread_.join();
}

void LabRun::Build(const Parameters& parameters) {
  std::lock_guard lock(inputs_->mutex);
  inputs_->build = parameters;
  inputs_->adopt.reset();
  inputs_->pendingSteps = 0;
  inputs_->running = false;
  inputs_->idle = false;
  inputs_->wake.notify_all();
}

void LabRun::Adopt(std::unique_ptr<Simulation> simulation, std::int64_t from,
                   std::vector<std::int64_t> counts) {
  std::lock_guard lock(inputs_->mutex);
  inputs_->build.reset();
  inputs_->adopt = std::move(simulation);
  inputs_->adoptFrom = from;
  inputs_->adoptCounts = std::move(counts);
  inputs_->pendingSteps = 0;
  inputs_->running = false;
  inputs_->idle = false;
  inputs_->wake.notify_all();
}

std::optional<std::string> LabRun::SaveState(const std::vector<CheckpointAnnex>& annexes,
                                             std::int64_t& step, std::chrono::milliseconds timeout) {
  std::unique_lock lock(inputs_->mutex);
  inputs_->running = false;
  inputs_->pendingSteps = 0;
  inputs_->saved.reset();
  inputs_->save = annexes;
  inputs_->idle = false;
  inputs_->wake.notify_all();
  if (!inputs_->changed.wait_for(lock, timeout, [this] { return !inputs_->save.has_value(); })) {
    inputs_->save.reset();
    return std::nullopt;
  }
  step = inputs_->savedStep;
  return std::move(inputs_->saved);
}

void LabRun::SetRunning(bool running) {
  std::lock_guard lock(inputs_->mutex);
  inputs_->running = running;
  // Steps asked for one by one and not yet begun go too: a pause stops after
  // the step under way, however many were queued (at side 8192 a burst of S
  // presses would otherwise step on for many seconds).
  inputs_->pendingSteps = 0;
  inputs_->idle = false;
  inputs_->wake.notify_all();
}

void LabRun::StepOnce() {
  std::lock_guard lock(inputs_->mutex);
  inputs_->running = false;
  ++inputs_->pendingSteps;
  inputs_->idle = false;
  inputs_->wake.notify_all();
}

void LabRun::SetMeasureFrom(std::int64_t from) {
  std::lock_guard lock(inputs_->mutex);
  inputs_->measureFrom = from;
  inputs_->measureChanged = true;
  inputs_->idle = false;
  inputs_->wake.notify_all();
}

void LabRun::SetRate(double stepsPerSecond) {
  std::lock_guard lock(inputs_->mutex);
  inputs_->rate = stepsPerSecond;
  inputs_->rateChanged = true;
  inputs_->wake.notify_all();
}

bool LabRun::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(inputs_->mutex);
  return inputs_->changed.wait_for(lock, timeout, [this] { return inputs_->idle; });
}

}  // namespace coordgame
