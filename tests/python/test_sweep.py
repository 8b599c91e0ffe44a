"""coordgame.sweep(): the runner's sweep, its tables and run numbers, on its
worker threads; interruption and bad input."""
import contextlib
import math
import os
import re
import signal
import threading
import time

import numpy as np
import pandas
import pytest

import coordgame


@pytest.mark.parametrize("measure", [{}, {"measure_from": 10, "measure_every": 2}],
                         ids=["plain", "measured"])
def test_sweep_is_the_runners_sweep(batch, tmp_path, measure):
    options = [f"--{key.replace('_', '-')}={value}" for key, value in measure.items()]
    batch("--side", "24,32", "--temptation", "0.45,0.8", "--initial-c", "0.3", "--seed", "1,2,3",
          "--steps", "30", "--every", "7", "--jobs", "2", *options,
          "--csv", str(tmp_path / "table.csv"), "--summary", str(tmp_path / "summary.csv"))
    # Two jobs append runs as they finish; the module gives them in run order.
    runner_table = pandas.read_csv(tmp_path / "table.csv").sort_values(["run", "step"], kind="stable")
    runner_summary = pandas.read_csv(tmp_path / "summary.csv").sort_values("run")

    # Eleven measured steps are too few to converge: the module says so, as the runner does.
    with pytest.warns(RuntimeWarning) if measure else contextlib.nullcontext():
        table, summary = coordgame.sweep(side=[24, 32], temptation=np.array([0.45, 0.8]), initial_c=0.3,
                                         seed=range(1, 4), steps=30, every=7, jobs=2, **measure)
    pandas.testing.assert_frame_equal(table, runner_table.reset_index(drop=True))
    assert list(summary["run"]) == list(range(12))
    # Only the time taken differs.
    pandas.testing.assert_frame_equal(summary.drop(columns="seconds"),
                                      runner_summary.reset_index(drop=True).drop(columns="seconds"))
    assert ("chi" in summary) == bool(measure)


def test_none_leaves_the_optional_keywords_at_their_defaults():
    given = coordgame.sweep(side=16, seed=[1, 2], steps=5, jobs=None, measure_from=None, measure_every=None)
    left_out = coordgame.sweep(side=16, seed=[1, 2], steps=5)
    pandas.testing.assert_frame_equal(given[0], left_out[0])
    pandas.testing.assert_frame_equal(given[1].drop(columns="seconds"), left_out[1].drop(columns="seconds"))
    assert "chi" not in given[1]


def test_ctrl_c_stops_a_sweep_soon():
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    sent = []
    timer = threading.Timer(0.3, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        coordgame.sweep(seed=[1, 2, 3], steps=10**9, jobs=2)
    stopped = time.monotonic()
    timer.join()
    assert stopped - sent[0] < 0.25, f"stopped {stopped - sent[0]:.3f} s after Ctrl-C"


@pytest.mark.parametrize("arguments, error, message", [
    ({}, TypeError, "sweep() missing required keyword argument 'steps'"),
    ({"steps": 5, "temprature": 0.5}, TypeError, "sweep() got an unexpected keyword argument 'temprature'"),
    ({"steps": 5, "temptation": []}, ValueError, "temptation lists no value"),
    ({"steps": 5, "temptation": [0.5, math.nan]}, ValueError, "temptation T is nan;"),
    ({"steps": 5, "side": [32, "64"]}, TypeError, "side must be an integer, not str"),
    ({"steps": 5, "seed": np.array([3, 1, 3])}, ValueError, "seed lists 3 twice"),
    ({"steps": 5, "jobs": 0}, ValueError, "jobs is 0;"),
    ({"steps": 5, "measure_from": 6}, ValueError, "measure_from is 6;"),
    # Every lattice at once would not fit: refused before any is made.
    ({"steps": 5, "side": 16384, "seed": range(1, 4001), "jobs": 4000}, MemoryError,
     "side 16384 with 4000 runs at once needs"),
], ids=["no steps", "unknown keyword", "empty list", "nan", "wrong type", "repeated value",
        "no jobs", "window", "memory"])
def test_bad_input_raises_one_clear_sentence(arguments, error, message):
    with pytest.raises(error, match="^" + re.escape(message)) as raised:
        coordgame.sweep(**arguments)
    assert "\n" not in str(raised.value)


def test_a_sweep_with_unconverged_runs_warns_once():
    # Ten measured steps of a domain lattice are far too few for the binning
    # analysis: every run's error bars are lower bounds, and one warning says
    # so for the whole sweep, counting what the summary's column shows.
    with pytest.warns(RuntimeWarning) as record:
        _, summary = coordgame.sweep(side=16, seed=[1, 2, 3, 4], steps=20, measure_from=10, jobs=2)
    messages = [str(w.message) for w in record if issubclass(w.category, RuntimeWarning)]
    assert len(messages) == 1
    unconverged = int((~summary["converged"]).sum())
    assert unconverged > 0
    assert re.match(rf"{unconverged} of 4 runs are not converged .*; run \d+: the measurement is not converged",
                    messages[0]), messages[0]
