#!/usr/bin/env bash
# A real Slurm on this machine: starts munged, slurmctld and slurmd for one
# node in a temporary folder, submits a small sweep as an array job of three
# shards with sbatch --wait, merges the shards' tables and compares them with
# the same sweep run in one process; then runs a checkpointing job that is
# signalled, requeues itself and goes on. Stops every daemon it started, whatever
# happens. Needs root and Debian's slurm-wlm and munge; skips (exit 77)
# without them, and where the daemons cannot start at all (a container or
# chroot without /sys/fs/cgroup) unless CI=true: a CI machine is meant to run
# Slurm, so there it fails.
#   slurm_test.sh PATH/TO/coordgame-batch
set -euo pipefail

batch=$(realpath "$1")
say() { printf 'slurm_test: %s\n' "$*" >&2; }
skip() { say "SKIPPED: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to start slurmd and munged (run the test suite as root)"
for program in munged slurmctld slurmd sbatch sinfo; do
  command -v "$program" >/dev/null || skip "$program is missing (Debian packages slurm-wlm and munge)"
done

started=$SECONDS
work=$(mktemp -d /tmp/coordgame-slurm.XXXXXX)
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_daemons EXIT
fail() {
  say "FAILED: $*"
  local log
  for log in "$work"/*.log; do [ -f "$log" ] && { say "--- ${log##*/}"; tail -n 20 "$log" >&2; }; done
  exit 1
}
# A command that fails outside the checks above still says where.
trap 'say "FAILED: line $LINENO: $BASH_COMMAND exited $?"' ERR

# A daemon that exits before the node is up could not start on this machine:
# outside CI that is a skip, with the last error line of that daemon's log.
names=()
daemon_gone() {
  local i
  for i in "${!pids[@]}"; do kill -0 "${pids[$i]}" 2>/dev/null || { echo "${names[$i]}"; return 0; }; done
  return 1
}
cannot_start() {
  local why
  why=$(grep -h -i -E 'fatal|error' "$work/$1.log" 2>/dev/null | tail -n 1 | cut -c1-200 || true)
  [ -d /sys/fs/cgroup ] || why="no /sys/fs/cgroup (a container or chroot?)${why:+; $why}"
  why="$1 cannot start here: ${why:-it exited without a message}"
  [ "${CI:-}" = true ] && fail "$why (CI=true: this machine must run Slurm)"
  skip "$why"
}

# munge, with its own key and socket.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/jobs"
chmod 711 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --force --foreground --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/munged.log" >>"$work/munged.log" 2>&1 &
pids+=($!)
names+=(munged)

# Ports of its own, so that a Slurm already on this machine is left alone.
base=$((20000 + RANDOM % 20000))
host=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=coordgame-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=10 State=UP
CONF

for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { gone=$(daemon_gone) && cannot_start "$gone"; fail "munged did not start"; }
slurmctld -D -i -f "$SLURM_CONF" >>"$work/slurmctld.log" 2>&1 &
pids+=($!)
names+=(slurmctld)
slurmd -D -f "$SLURM_CONF" -N "$host" >>"$work/slurmd.log" 2>&1 &
pids+=($!)
names+=(slurmd)
state=
for _ in $(seq 200); do
  gone=$(daemon_gone) && cannot_start "$gone"
  state=$(sinfo -h -o %t 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.1
done
[ "$state" = idle ] || fail "the node did not come up (sinfo says '${state:-nothing}')"
say "single-node Slurm up in $((SECONDS - started)) s"

# Six runs in three shards, one per array task; {shard} names each task's files.
sweep=(--side 24 --steps 40 --every 5 --temptation 0.4,0.6 --seed 1:3 --jobs 1 --quiet)
cd "$work/jobs"
timeout 60 sbatch --wait --array=0-2 --cpus-per-task=1 --output="$work/jobs/task-%a.out" \
  --wrap "'$batch' ${sweep[*]} --csv 'runs-{shard}.csv' --summary 'summary-{shard}.csv'" >/dev/null ||
  { cat "$work"/jobs/task-*.out >&2 2>/dev/null || true; fail "the array job failed"; }
for shard in 0 1 2; do
  [ -s "runs-$shard.csv" ] && [ -s "summary-$shard.csv" ] ||
    { cat task-*.out >&2; fail "task $shard wrote no tables"; }
done
"$batch" merge -q -o runs.csv runs-0.csv runs-1.csv runs-2.csv || fail "merging the runs tables"
"$batch" merge -q -o summary.csv summary-*.csv || fail "merging the summaries"

env -u SLURM_CONF "$batch" "${sweep[@]}" --csv one-runs.csv --summary one-summary.csv ||
  fail "the sweep in one process"
"$batch" merge -q -o one-runs-sorted.csv one-runs.csv
"$batch" merge -q -o one-summary-sorted.csv one-summary.csv
cmp runs.csv one-runs-sorted.csv || fail "the array job's runs table differs from one process's"
# Every column but the wall time.
cmp <(cut -d, -f1-14 summary.csv) <(cut -d, -f1-14 one-summary-sorted.csv) ||
  fail "the array job's summary differs from one process's"
[ "$(wc -l <summary.csv)" -eq 7 ] || fail "the merged summary does not have six runs"
say "passed: an array job of three shards merged into the one-process tables in $((SECONDS - started)) s"

# A long run that a time limit interrupts: the job script of the README's
# cluster recipe, told by `scancel --signal=USR1 --batch` (as --signal=B:USR1@T
# would before the limit) to checkpoint, requeues itself with scontrol and
# goes on from its checkpoint; its table equals one uninterrupted process's.
started=$SECONDS
mkdir "$work/requeue" && cd "$work/requeue"
run=(--side 192 --steps 8000 --every 10)
cat >job.sh <<JOB
#!/bin/bash
restart=(); [ -e run.ckpt ] && restart=(--restart run.ckpt)
'$batch' ${run[*]} --csv run.csv --checkpoint run.ckpt --checkpoint-every 100 "\${restart[@]}" &
child=\$!
trap 'kill -USR1 \$child' USR1
wait \$child; status=\$?
while kill -0 \$child 2>/dev/null; do wait \$child; status=\$?; done
[ \$status -eq 138 ] && scontrol requeue "\$SLURM_JOB_ID"
exit \$status
JOB
job=$(sbatch --parsable --requeue --open-mode=append --output="$work/requeue/job.out" job.sh) ||
  fail "sbatch of the checkpointing job"
for _ in $(seq 600); do [ -e run.ckpt ] && break; sleep 0.1; done
[ -e run.ckpt ] || { cat job.out >&2 2>/dev/null; fail "the job wrote no checkpoint"; }
scancel --signal=USR1 --batch "$job" || fail "scancel --signal=USR1 --batch $job"
# A requeued job waits for a begin time; let it start as soon as it can.
for _ in $(seq 600); do
  state=$(squeue -h -j "$job" -o %T 2>/dev/null || true)
  [ -z "$state" ] && break
  # The job may leave PENDING between squeue and scontrol, which then
  # refuses the update; the next round sees where it went.
  if [ "$state" = PENDING ]; then scontrol update JobId="$job" StartTime=now >/dev/null 2>&1 || true; fi
  sleep 0.2
done
[ -z "$state" ] || fail "the requeued job did not end (it is $state)"
grep -q "stopped by SIGUSR1" job.out || { cat job.out >&2; fail "the job was not stopped by its signal"; }
[ ! -e run.ckpt ] || fail "the completed job left its checkpoint"
env -u SLURM_CONF "$batch" "${run[@]}" --csv one-run.csv || fail "the run in one process"
cmp run.csv one-run.csv || fail "the requeued job's table differs from one process's"
say "passed: a job checkpointed on USR1, requeued and continued into one process's table in $((SECONDS - started)) s"
