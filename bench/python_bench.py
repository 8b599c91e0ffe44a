"""The Python module's steps against coordgame-batch's, side by side.

    python_bench.py --batch PATH [--steps N] [--rounds R]

Each round times, in alternating order, coordgame-batch running the default
run for N and for 2N steps and the module doing the same in this process
(Simulation(), step(n)); the difference between the two lengths is the time
of N steps alone, without start-up, building the lattice or loading. Times
are CPU seconds (both sides run on one thread), which another load on a
shared machine disturbs far less than the wall clock. Prints each round's
rates and the median of the rounds' ratios, module / runner: 1.0 is the
runner's own speed. Compare medians, not single rounds.

Then each round times sweep() of four default runs of --sweep-steps steps
with jobs=1 and with jobs=2, in alternating order, by the wall clock (the
point is the threads running at once, which CPU time cannot show), and prints
the median of the ratios jobs=1 / jobs=2: 2.0 is two cores fully used. Other
load on the machine lowers it.
"""
import argparse
import resource
import statistics
import subprocess
import sys
import time

import coordgame


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def batch_seconds(batch, steps):
    start = children_cpu()
    subprocess.run([batch, "--quiet", "--steps", str(steps)], check=True)
    return children_cpu() - start


def module_seconds(steps):
    start = time.process_time()
    sim = coordgame.Simulation()
    sim.step(steps)
    return time.process_time() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batch", required=True, help="coordgame-batch to compare with")
    parser.add_argument("--steps", type=int, default=1000, help="steps N of the shorter run (1000)")
    parser.add_argument("--rounds", type=int, default=7, help="rounds (7)")
    parser.add_argument("--sweep-steps", type=int, default=2000,
                        help="steps of each run of the sweep (2000)")
    # coordgame.sh bench hands every benchmark the same options; the
    # Google Benchmark ones mean nothing here.
    options, _ = parser.parse_known_args()
    n = options.steps
    ratios = []
    for round_ in range(options.rounds):
        sides = [("batch", lambda k: batch_seconds(options.batch, k)), ("module", module_seconds)]
        if round_ % 2:
            sides.reverse()
        rate = {}
        for name, seconds in sides:
            rate[name] = n / (seconds(2 * n) - seconds(n))
        ratios.append(rate["module"] / rate["batch"])
        print(f"round {round_ + 1}/{options.rounds}: runner {rate['batch']:.0f} steps/s, "
              f"module {rate['module']:.0f} steps/s, module/runner {ratios[-1]:.3f}", flush=True)
    print(f"step({n}) of the default run, module/runner median {statistics.median(ratios):.3f} "
          f"(min {min(ratios):.3f}, max {max(ratios):.3f}) over {len(ratios)} rounds")
    sweep_speedup(options.sweep_steps, options.rounds)


def sweep_seconds(steps, jobs):
    start = time.perf_counter()
    coordgame.sweep(seed=[1, 2, 3, 4], steps=steps, every=steps, jobs=jobs)
    return time.perf_counter() - start


def sweep_speedup(steps, rounds):
    ratios = []
    for round_ in range(rounds):
        order = [1, 2] if round_ % 2 == 0 else [2, 1]
        seconds = {jobs: sweep_seconds(steps, jobs) for jobs in order}
        ratios.append(seconds[1] / seconds[2])
        print(f"round {round_ + 1}/{rounds}: sweep jobs=1 {seconds[1]:.2f} s, jobs=2 {seconds[2]:.2f} s, "
              f"speed-up {ratios[-1]:.3f}", flush=True)
    print(f"sweep of 4 runs x {steps} steps, jobs=2 speed-up over jobs=1 median "
          f"{statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f}) "
          f"over {rounds} rounds")


if __name__ == "__main__":
    sys.exit(main())
