/*
 * Drives a simulation step by step and passes each step to the hooks that are due. RunSteps owns
 * the order of stop, step, record and checkpoint, while RunRecorder remembers the last step
 * recorded of each kind. That memory lets RunSteps call Record again for the final step without
 * repeating anything.
 */
#include "run/run_loop.h"

namespace coordgame {

bool RunRecorder::Record(const Simulation& simulation, bool last) {
  const std::int64_t step = simulation.StepsDone();
  const std::int64_t cSites = simulation.CSites();
  if (measurement_ != nullptr && step != lastMeasured_ && plan_.window.Measures(step)) {
    measurement_->Record(simulation);
    lastMeasured_ = step;
  }
  if (step != lastPoint_) {
    hooks_.Point(step, cSites);
    lastPoint_ = step;
  }
  // With steps = 10 and every = 4, the loop gives rows 0, 4 and 8, and the closing call with
  // `last` adds 10; with steps = 8 that call adds no row.
  if (plan_.rows && step != lastRow_ && (last || step % plan_.every == 0)) {
    if (!hooks_.Row(step, cSites, simulation.Sites())) return false;
    lastRow_ = step;
  }
  if (plan_.pictures && step != lastPicture_ &&
      (last || (plan_.pictureEvery > 0 && step % plan_.pictureEvery == 0))) {
    if (!hooks_.Picture(simulation, step)) return false;
    lastPicture_ = step;
  }
  if (step > 0 && step != lastProgress_) {
    hooks_.Progress(step, cSites);
    lastProgress_ = step;
  }
  return true;
}

RunEnd RunSteps(Simulation& simulation, const RecordPlan& plan, RunHooks& hooks,
                Measurement* measurement) {
  RunRecorder recorder(plan, hooks, measurement);
  if (plan.resumed) {
    recorder.Recorded(simulation.StepsDone());
  } else if (!recorder.Record(simulation, false)) {
    return RunEnd::Failed;
  }
  bool stopped = false;
  while (simulation.StepsDone() < plan.steps) {
    if (hooks.StopRequested()) {
      stopped = true;
      break;
    }
    simulation.Step();
    if (!recorder.Record(simulation, false)) return RunEnd::Failed;
    const std::int64_t step = simulation.StepsDone();
    const bool counted = plan.checkpointEvery > 0 && step % plan.checkpointEvery == 0;
    // The last step is ruled out first, and a checkpoint due by count does not consult
    // CheckpointDue() at all.
    if (step < plan.steps && (counted || hooks.CheckpointDue()) && !hooks.Checkpoint(simulation)) {
      return RunEnd::Failed;
    }
  }
  if (stopped && plan.checkpointAtStop) {
    return hooks.Checkpoint(simulation) ? RunEnd::Stopped : RunEnd::Failed;
  }
  if (stopped && !plan.recordAtStop) return RunEnd::Stopped;
  // The step the run ended at, by its count or by a stop.
  if (!recorder.Record(simulation, true)) return RunEnd::Failed;
  return stopped ? RunEnd::Stopped : RunEnd::Complete;
}

}  // namespace coordgame
