#!/usr/bin/python3
"""The page's speed against coordgame-batch's, side by side in one run.

    web_bench.py --site build/web/site --batch build/release/batch/coordgame-batch [--steps 2000] [--rounds 3]

Alternates the two on the specified run (side 420): coordgame-batch --steps N,
then the page opened at #run=N in headless Chromium, which runs as fast as it
can to step N. Prints each round's steps per second, the medians and their
ratio; then runs the page flat out from its Start button for a few seconds
and prints the frames per second it drew meanwhile and the steps per second
it made. Wall-clock times on a shared machine: read the ratio, not the
absolute rates.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))
from web_page import chromium, serve  # noqa: E402


# Returns (through the driver's callback) once the page shows the given step
# as a finished stop, with the lattice's hash; checks every 5 ms in the page.
ARRIVED = """
const [steps, done] = arguments;
const status = document.getElementById('status');
const check = () => status.dataset.step === String(steps) && status.dataset.hash !== undefined
  ? done() : setTimeout(check, 5);
check();
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--batch', required=True)
    parser.add_argument('--steps', type=int, default=2000)
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--chromium', default='/usr/bin/chromium')
    parser.add_argument('--chromedriver', default='/usr/bin/chromedriver')
    args = parser.parse_args()

    server, url = serve(args.site)
    profile = tempfile.mkdtemp(prefix='coordgame-web-bench-')
    driver = chromium(args.chromium, args.chromedriver, profile)
    driver.set_script_timeout(600)

    def status_step():
        value = driver.find_element(By.ID, 'status').get_attribute('data-step')
        return None if value is None else int(value)

    def page_rate():
        driver.get('about:blank')
        driver.get(url)
        while status_step() is None:
            time.sleep(0.01)
        # The engine is loaded: now the run itself, through the address. The
        # page itself watches for the end: polled through the driver every
        # 10 ms (chromedriver and this script busy on the cores the page runs
        # on), the same page measured at half the rate or less.
        driver.get(url + f'#run={args.steps}')
        start = time.monotonic()
        driver.execute_async_script(ARRIVED, args.steps)
        return args.steps / (time.monotonic() - start)

    def batch_rate():
        start = time.monotonic()
        subprocess.run([args.batch, f'--steps={args.steps}', '--quiet'], check=True)
        return args.steps / (time.monotonic() - start)

    batch, page = [], []
    for round_ in range(1, args.rounds + 1):
        batch.append(batch_rate())
        page.append(page_rate())
        print(f'round {round_}: coordgame-batch {batch[-1]:.0f} steps/s, page {page[-1]:.0f} steps/s', flush=True)
    b, p = statistics.median(batch), statistics.median(page)
    print(f'side 420, {args.steps} steps: coordgame-batch {b:.0f} steps/s, page {p:.0f} steps/s (medians), '
          f'page / batch = {p / b:.2f}')

    # Frames drawn while running flat out from the page's own controls.
    driver.get('about:blank')
    driver.get(url)
    while status_step() is None:
        time.sleep(0.01)
    driver.find_element(By.ID, 'speed').send_keys(Keys.END)
    driver.find_element(By.ID, 'start').click()
    time.sleep(1)
    lattice = driver.find_element(By.ID, 'lattice')
    frames0, steps0, start = int(lattice.get_attribute('data-frames')), status_step(), time.monotonic()
    time.sleep(5)
    frames1, steps1, took = int(lattice.get_attribute('data-frames')), status_step(), time.monotonic() - start
    print(f'running flat out from Start: {(frames1 - frames0) / took:.1f} frames drawn per second, '
          f'{(steps1 - steps0) / took:.0f} steps/s')
    driver.quit()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
