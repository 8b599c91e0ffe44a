"""Shared by the Python module's tests: the runner they hold the module to."""
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def batch_or_none():
    """A function that runs coordgame-batch --quiet (COORDGAME_BATCH, set by the
    build) with the arguments given and returns the completed process; None in
    a build without the runner."""
    program = os.environ.get("COORDGAME_BATCH")
    if not program:
        return None

    def run(*arguments, check=True):
        return subprocess.run([program, "--quiet", *arguments], capture_output=True, text=True,
                              check=check, timeout=120)

    return run


@pytest.fixture(scope="session")
def batch(batch_or_none):
    """As batch_or_none; skips the test in a build without the runner."""
    if batch_or_none is None:
        pytest.skip("this build has no coordgame-batch (COORDGAME_GUI=OFF)")
    return batch_or_none
