"""The module's Parameters and Simulation: the runner's runs, the view of the
lattice, interruption and bad input."""
import math
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pandas
import pytest
from matplotlib import image

import coordgame


def test_runs_are_the_runners_step_for_step(batch, tmp_path):
    batch("--steps", "12", "--every", "5", "--csv", str(tmp_path / "run.csv"),
          "--snapshot", str(tmp_path / "lattice-{step}.png"), "--snapshot-every", "6")
    runner = pandas.read_csv(tmp_path / "run.csv")
    assert list(runner["step"]) == [0, 5, 10, 12]

    pandas.testing.assert_frame_equal(coordgame.Simulation().run(12, every=5), runner)
    # Going on from a step: the rows from there, numbered as the runner's.
    sim = coordgame.Simulation()
    sim.step(5)
    pandas.testing.assert_frame_equal(sim.run(7, every=5), runner[1:].reset_index(drop=True))

    sim = coordgame.Simulation()
    for step in 6, 12:
        sim.step(step - sim.steps_done)
        # The picture has x across and y down, C white.
        picture = image.imread(tmp_path / f"lattice-{step}.png")
        assert np.array_equal(sim.cells, (picture[:, :, 0] > 0.5).T), f"step {step}"
    assert sim.c_sites == runner.c_sites.iloc[-1] and sim.c_fraction == sim.c_sites / 420**2


def test_keywords_and_parameters_make_the_same_run():
    a = coordgame.Simulation(coordgame.Parameters(64, 0.7, -0.1, 0.3, 0.4, 7))
    b = coordgame.Simulation(side=64, temptation=0.7, sucker=-0.1, noise=0.3, initial_c=0.4, seed=7)
    c = coordgame.Simulation(side=64, temptation=0.7, sucker=-0.1, noise=0.3, initial_c=0.4, seed=8)
    d = coordgame.Simulation(parameters=coordgame.Parameters(64, 0.7, -0.1, 0.3, 0.4, 7))
    for sim in a, b, c, d:
        sim.step(3)
    assert a.parameters == b.parameters == d.parameters == coordgame.Parameters(
        side=np.int64(64), temptation=np.float64(0.7), sucker=-0.1, noise=0.3,
        initial_c=0.4, seed=7)
    assert np.array_equal(a.cells, b.cells) and a.draw_counter == b.draw_counter
    assert np.array_equal(a.cells, d.cells) and a.draw_counter == d.draw_counter
    assert not np.array_equal(a.cells, c.cells)
    # A fresh simulation begins with the generator at 0: two draws a site.
    assert coordgame.Simulation(side=64).draw_counter == 2 * 64 * 64


def test_parameters_keep_the_defaults_and_pickle():
    import pickle
    p = coordgame.Parameters(temptation=0.65)
    assert repr(p) == ("Parameters(side=420, temptation=0.65, sucker=-0.4, noise=0.23, "
                       "initial_c=0.01, seed=2593)")
    p.seed = 9
    assert pickle.loads(pickle.dumps(p)) == p and p != coordgame.Parameters()
    # Other types are simply not equal.
    for other in None, 420, "Parameters()", [p]:
        assert (p == other) is False and (p != other) is True and (other == p) is False


def test_cells_is_a_read_only_view_that_follows_the_steps():
    sim = coordgame.Simulation(side=48, initial_c=0.5)
    view = sim.cells
    address = view.__array_interface__["data"][0]
    assert view.shape == (48, 48) and view.dtype == np.int16 and not view.flags.owndata
    assert view.base is sim
    assert view.sum() == sim.c_sites

    sim.step(2)
    assert sim.cells.__array_interface__["data"][0] == address
    assert view.sum() == sim.c_sites, "the view did not follow the steps"
    again = coordgame.Simulation(side=48, initial_c=0.5)
    again.step(2)
    assert np.array_equal(view, again.cells)

    with pytest.raises(ValueError, match="read-only"):
        view[0, 0] = 1
    with pytest.raises(ValueError):
        view.flags.writeable = True
    with pytest.raises(AttributeError):
        sim.cells = np.zeros((48, 48))
    # The view keeps its simulation alive.
    del sim, again
    assert view.sum() >= 0 and view.base.steps_done == 2


@pytest.mark.parametrize("long_call", [lambda sim: sim.step(10**9),
                                       lambda sim: sim.run(10**9, every=10**9)], ids=["step", "run"])
def test_ctrl_c_stops_at_a_whole_step(long_call):
    sim = coordgame.Simulation()
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        long_call(sim)
    stopped = time.monotonic()
    timer.join()
    assert stopped - sent[0] < 0.25, f"stopped {stopped - sent[0]:.3f} s after Ctrl-C"

    done = sim.steps_done
    assert done > 0
    same = coordgame.Simulation()
    same.step(done)
    assert np.array_equal(sim.cells, same.cells) and sim.draw_counter == same.draw_counter
    sim.step(1)
    assert sim.steps_done == done + 1


def test_step_lets_other_threads_run_but_not_a_second_step():
    sim = coordgame.Simulation()
    errors = []

    def second():
        try:
            sim.step(1)
        except RuntimeError as error:
            errors.append(str(error))

    stepping = threading.Thread(target=sim.step, args=(400,))
    stepping.start()
    time.sleep(0.05)
    # Runs while the other thread steps: the lock is free.
    started = time.monotonic()
    thread = threading.Thread(target=second)
    thread.start()
    thread.join()
    assert stepping.is_alive(), f"the step ended within {time.monotonic() - started:.3f} s"
    stepping.join()
    assert errors == ["this Simulation is already stepping in another thread"]
    assert sim.steps_done == 400


SIMULATION = coordgame.Simulation


def stepped(steps):
    sim = SIMULATION(side=8)
    sim.step(steps)
    return sim


@pytest.mark.parametrize("call, error, message, option", [
    # Out of the model's range: its sentence, as the runner prints it.
    (lambda: coordgame.Parameters(side=3), ValueError, "side is 3;", ("--side", "3")),
    (lambda: SIMULATION(side=16385), ValueError, "side is 16385;", ("--side", "16385")),
    (lambda: coordgame.Parameters(side=2**40), ValueError, "side is 1099511627776;",
     ("--side", "1099511627776")),
    (lambda: coordgame.Parameters(seed=0), ValueError, "seed is 0;", ("--seed", "0")),
    (lambda: coordgame.Parameters(temptation=math.nan), ValueError, "temptation T is nan;",
     ("--temptation", "nan")),
    (lambda: coordgame.Parameters(sucker=-math.inf), ValueError, "sucker's payoff S is -inf;",
     ("--sucker=-inf",)),
    (lambda: coordgame.Parameters(noise=0), ValueError, "noise K is 0;", ("--noise", "0")),
    (lambda: coordgame.Parameters(noise=np.float64("inf")), ValueError, "noise K is inf;",
     ("--noise", "inf")),
    (lambda: coordgame.Parameters(initial_c=1.5), ValueError, "initial C share is 1.5;",
     ("--initial-c", "1.5")),
    # Wrong types and calls, worded as Python words them.
    (lambda: coordgame.Parameters(side=420.0), TypeError, "side must be an integer, not float", None),
    (lambda: coordgame.Parameters(seed=True), TypeError, "seed must be an integer, not bool", None),
    (lambda: coordgame.Parameters(temptation="0.5"), TypeError,
     "temptation must be a real number, not str", None),
    (lambda: coordgame.Parameters(noise=1j), TypeError, "noise must be a real number, not complex",
     None),
    (lambda: SIMULATION(sid=420), TypeError, "Simulation() got an unexpected keyword argument 'sid'",
     None),
    (lambda: coordgame.Parameters(420, side=420), TypeError, "got multiple values for argument 'side'",
     None),
    (lambda: coordgame.Parameters(*range(7)), TypeError, "takes at most 6 positional arguments",
     None),
    (lambda: SIMULATION(coordgame.Parameters(), seed=3), TypeError,
     "Simulation() takes a Parameters or keyword arguments, not both", None),
    (lambda: SIMULATION(parameters=coordgame.Parameters(), seed=3), TypeError,
     "Simulation() takes parameters= alone, with no other argument", None),
    (lambda: SIMULATION(parameters=64), TypeError, "parameters must be a Parameters, not int", None),
    (lambda: SIMULATION(side=8).step(-1), ValueError, "n is -1; it must be a whole number of at least 0",
     None),
    (lambda: SIMULATION(side=8).step(2.0), TypeError, "n must be an integer, not float", None),
    (lambda: SIMULATION(side=8).run(10, every=0), ValueError,
     "every is 0; it must be a whole number of at least 1", None),
    (lambda: SIMULATION(side=8).run("10"), TypeError, "steps must be an integer, not str", None),
    # The last step beyond what a 64-bit count holds.
    (lambda: stepped(1).step(2**63 - 1), ValueError,
     "n is 9223372036854775807; after step 1 it can be at most 9223372036854775806", None),
    (lambda: stepped(2).run(2**63 - 2), ValueError,
     "steps is 9223372036854775806; after step 2 it can be at most 9223372036854775805", None),
])
def test_bad_input_raises_one_clear_sentence(call, error, message, option, batch_or_none):
    with pytest.raises(error) as raised:
        call()
    text = str(raised.value)
    assert message in text and "\n" not in text
    if option and batch_or_none:
        said = batch_or_none("--steps", "0", *option, check=False)
        assert said.returncode == 2 and text in said.stderr, said.stderr


def test_invalid_value_leaves_parameters_as_they_were():
    p = coordgame.Parameters()
    with pytest.raises(ValueError, match="noise K is -1;"):
        p.noise = -1
    assert p == coordgame.Parameters()


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves terabytes of address space, so no cap on it works")
def test_lattice_too_large_raises_memory_error_not_a_crash():
    # The address space capped below what the largest lattice needs: the
    # allocation fails, and the interpreter raises instead of dying.
    script = """
import resource, coordgame
with open('/proc/self/status') as status:
    used = next(int(l.split()[1]) * 1024 for l in status if l.startswith('VmSize:'))
resource.setrlimit(resource.RLIMIT_AS, (used + 300 * 2**20, resource.RLIM_INFINITY))
try:
    coordgame.Simulation(side=16384)
except MemoryError as error:
    print(error)
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "not enough memory for a lattice of side 16384 (0.8 GB)\n"
