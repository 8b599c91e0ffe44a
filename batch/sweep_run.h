#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "batch/batch_options.h"
#include "batch/sweep_console.h"
#include "batch/sweep_table.h"

namespace coordgame {

// Where a run in flight is, for the progress: written by its thread, read by
// the sweep's.
struct RunInFlight {
  std::atomic<std::int64_t> run{-1};  // -1: none
  std::atomic<std::int64_t> step{0};
  std::atomic<std::int64_t> sites{0};
  std::atomic<std::int64_t> startNanoseconds{0};  // steady clock
};

struct RunRecord {
  RunOutcome outcome;
  std::string rows;  // its rows of the runs table, whole
};

// The identity of the plan's sweep in its tables (SweepIdentity): its
// steps, every, measurement window, shard count and parameter values.
std::string SweepIdentityOf(const BatchPlan& plan);

// Run `run` of the plan's sweep: a fresh Simulation with RunParameters(run),
// its initial state and plan.steps steps, exactly the single run with those
// parameters whatever thread runs it. Records the runs table's rows (step 0,
// every plan.every steps and the last; the long table's columns, `identity`
// last, when `longTable`, else the single run's three) when plan.csvPath is set, the
// summary's figures from every step, and the plan's pictures with {run},
// {step} and {shard} in their name replaced. Looks at `cancel` between
// steps: nullopt once it is set, the run abandoned. An unwritable picture or
// checkpoint, a checkpoint that is not the run's, or a lattice too big for
// memory: nullopt and one sentence in `error`.
//
// With plan.checkpointPath (a folder) the run keeps its state in
// SweepCheckpointName every plan.checkpointEvery steps and
// plan.checkpointInterval seconds, and when `cancel` stops it; when
// `fromCheckpoint` it goes on from that file (checked to be this run's of
// this sweep) instead of step 0, with the rows and figures saved in it, and
// ends exactly as the run never stopped.
std::optional<RunRecord> RunOneRun(const BatchPlan& plan, std::int64_t run, bool longTable,
                                   const std::string& identity, bool fromCheckpoint,
                                   const std::atomic<bool>& cancel, RunInFlight& inFlight,
                                   std::string& error);

// The checkpoint of run `run` in the sweep's --checkpoint folder:
// FOLDER/run-RUN.ckpt.
std::string SweepCheckpointName(const BatchPlan& plan, std::int64_t run);

// Called on a worker's thread as each run of a sweep begins; tests inject
// failures through it (std::bad_alloc, say).
using RunStartHook = std::function<void(std::int64_t run)>;

// Runs the sweep of the plan (IsSweep) on plan.jobs threads: the runs of
// plan.shard, less those an earlier run of the command finished when
// plan.resume. Each run's rows reach the runs table and its summary row the
// summary only once the run is complete, appended in the order runs finish
// (run order with one job; merge sorts), so the files always hold whole runs
// only. {shard} in the names of the outputs becomes the shard's index.
//
// Every row of both tables ends in the sweep's identity (SweepIdentityOf),
// which --resume requires of every row it keeps, with every row of each run
// kept.
//
// Once `stop` is non-zero the runs in flight are abandoned, every finished
// run is kept, and the sweep returns 128 + the signal. Otherwise ExitOk, or
// ExitOutputError when an output could not be written or memory ran out
// during a run (the finished runs kept), or ExitUsageError when --resume
// finds files of another sweep (nothing is written then).
int RunSweep(const BatchPlan& plan, SweepConsole& console, const volatile std::sig_atomic_t& stop,
             const RunStartHook& onRunStart = {});

}  // namespace coordgame
