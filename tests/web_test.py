#!/usr/bin/python3
"""The lab in a web browser, driven in Debian's headless Chromium.

    web_test.py --site build/web/site --batch build/release/batch/coordgame-batch \
        --probe build/release/tests/threshold_probe --wasm-probe build/web/web/threshold_probe.js

Serves the page on 127.0.0.1 only, and compares what the page computes with
what coordgame-batch computes for the same parameters: C counts, the lattice
(a hash of its sites, and the saved picture), the saved series byte for byte.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from web_page import chromium, serve

ARGS = None

# The specified run and one far from it: a small lattice whose C share grows
# within the first few hundred steps.
DEFAULT = {'side': 420, 'temptation': 0.5, 'sucker': -0.4, 'noise': 0.23, 'initial_c': 0.01, 'seed': 2593}
OTHER = {'side': 97, 'temptation': 0.3, 'sucker': -0.15, 'noise': 0.35, 'initial_c': 0.3, 'seed': 77}
# 1024 sites: every C count 2 mod 4 is a share whose ninth decimal is a 5
# after zeros, which the runner's CSV rounds up (0.494140625 -> 0.49414063).
TIES = {'side': 32, 'temptation': 1, 'sucker': 0, 'noise': 0.6, 'initial_c': 0.5, 'seed': 2593}


def batch_options(parameters):
    return [f"--{key.replace('_', '-')}={value}" for key, value in parameters.items()]


def lattice_hash(sites):
    """FNV-1a (64 bits) over one byte per site, x outer, y inner: the page's fingerprint."""
    value = 14695981039346656037
    for site in sites:
        value = ((value ^ site) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return f'{value:016x}'


def picture_sites(path):
    """The sites of a lattice picture (column x, row y; white C), x outer."""
    image = Image.open(path).convert('L')
    side = image.width
    pixels = image.load()
    return bytes(1 if pixels[x, y] > 127 else 0 for x in range(side) for y in range(side))


class Runner:
    """coordgame-batch for the same parameters and steps: its CSV and picture."""

    def __init__(self, parameters, steps, folder):
        self.csv = os.path.join(folder, f'runner-{steps}.csv')
        self.png = os.path.join(folder, f'runner-{steps}.png')
        subprocess.run([ARGS.batch, *batch_options(parameters), f'--steps={steps}', '--quiet',
                        '--csv', self.csv, '--snapshot', self.png, '--region', 'full'], check=True)
        with open(self.csv, 'rb') as f:
            self.csv_bytes = f.read()
        self.c_sites = int(self.csv_bytes.decode().strip().split('\n')[-1].split(',')[1])
        self.sites = picture_sites(self.png)
        self.hash = lattice_hash(self.sites)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.url = serve(ARGS.site)
        cls.folder = tempfile.mkdtemp(prefix='coordgame-web-test-')
        cls.downloads = os.path.join(cls.folder, 'downloads')
        os.mkdir(cls.downloads)
        cls.driver = chromium(ARGS.chromium, ARGS.chromedriver, os.path.join(cls.folder, 'profile'),
                              log_console=True)
        cls.driver.execute_cdp_cmd('Page.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': cls.downloads})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.folder, ignore_errors=True)

    # --- helpers ---

    def open(self, fragment=''):
        self.driver.get('about:blank')
        self.driver.get_log('browser')
        self.driver.get(self.url + fragment)
        self.wait(lambda: self.status().get('step') is not None, 'the page shows no run')

    def wait(self, condition, what, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if condition():
                return
            time.sleep(0.05)
        self.fail(f'{what} within {timeout} s')

    def status(self):
        element = self.driver.find_element(By.ID, 'status')
        step = element.get_attribute('data-step')
        return {'text': element.text, 'step': None if step is None else int(step),
                'c_sites': element.get_attribute('data-c-sites'), 'hash': element.get_attribute('data-hash')}

    def still_at(self, step):
        """Waits until the run stands still at `step` with its hash shown."""
        self.wait(lambda: self.status()['step'] == step and self.status()['hash'] is not None,
                  f'the run does not stop at step {step} (status: {self.status()["text"]})')
        return self.status()

    def press(self, key):
        self.driver.find_element(By.TAG_NAME, 'body').send_keys(key)

    def field(self, key):
        return self.driver.find_element(By.ID, f'field-{key}')

    def type_parameters(self, parameters):
        for key, value in parameters.items():
            field = self.field(key)
            field.send_keys(Keys.CONTROL, 'a')
            field.send_keys(Keys.BACKSPACE, str(value), Keys.ENTER)

    def message(self):
        return self.driver.find_element(By.ID, 'panel-message').text

    def console_problems(self):
        return [entry for entry in self.driver.get_log('browser') if entry['level'] in ('SEVERE', 'WARNING')]

    def assert_same_as_runner(self, parameters, status):
        runner = Runner(parameters, status['step'], self.folder)
        self.assertEqual(int(status['c_sites']), runner.c_sites, f'C sites at step {status["step"]}')
        self.assertEqual(status['hash'], runner.hash, f'lattice at step {status["step"]}')
        return runner

    def saved(self, button, suffix):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.driver.find_element(By.ID, button).click()
        found = []
        self.wait(lambda: found.extend(n for n in os.listdir(self.downloads) if n.endswith(suffix)) or found,
                  f'{button} saves no {suffix} file')
        path = os.path.join(self.downloads, found[0])
        self.wait(lambda: os.path.getsize(path) > 0, f'{found[0]} stays empty')
        return path

    # --- tests ---

    def test_address_runs_to_the_step_the_runner_reaches(self):
        for parameters, steps in [(DEFAULT, 300), (OTHER, 400), (TIES, 300)]:
            with self.subTest(parameters=parameters):
                fragment = '#' + '&'.join(f'{k}={v}' for k, v in parameters.items()) + f'&run={steps}'
                self.open(fragment)
                status = self.still_at(steps)
                self.assertEqual(self.console_problems(), [])
                runner = self.assert_same_as_runner(parameters, status)
                with open(self.saved('save-csv', '.csv'), 'rb') as f:
                    self.assertEqual(f.read(), runner.csv_bytes)
                # The run stays where the link put it, paused, ready to go on.
                self.assertEqual(self.driver.find_element(By.ID, 'start').text, 'Resume')

    def test_on_the_way_to_a_far_step_the_button_pauses_at_the_first_click(self):
        self.open('#side=200&run=400000')
        start = self.driver.find_element(By.ID, 'start')
        self.assertEqual(start.text, 'Pause')
        self.assertIsNone(self.status()['hash'])
        start.click()
        self.wait(lambda: self.status()['hash'] is not None, 'one click on Pause does not pause the run')
        status = self.status()
        self.assertLess(status['step'], 400000)
        self.assertTrue(status['text'].endswith('· paused'), status['text'])
        self.assertEqual(start.text, 'Resume')
        time.sleep(0.3)
        self.assertEqual(self.status()['step'], status['step'], 'the run goes on after Pause')

    def test_controls_run_pause_step_and_reset_as_the_runner(self):
        self.open()
        self.assertEqual(self.console_problems(), [])
        self.type_parameters(OTHER)
        self.wait(lambda: self.status()['c_sites'] is not None and 'C' in self.status()['text'] and
                  self.driver.find_element(By.ID, 'lattice').get_attribute('width') == str(OTHER['side']),
                  'the typed side does not show')
        # Step twice by key, then run at the fastest speed and pause with Space.
        self.press('s')
        self.still_at(1)
        self.press('s')
        self.still_at(2)
        speed = self.driver.find_element(By.ID, 'speed')
        speed.send_keys(Keys.END)
        self.assertIn('as fast as possible', self.driver.find_element(By.ID, 'speed-label').text)
        self.driver.find_element(By.ID, 'start').click()
        self.wait(lambda: (self.status()['step'] or 0) >= 200, 'the run does not reach step 200')
        self.press(' ')
        self.wait(lambda: self.status()['hash'] is not None, 'Space does not pause the run')
        status = self.status()
        time.sleep(0.3)
        self.assertEqual(self.status()['step'], status['step'], 'the run goes on after Space')
        runner = self.assert_same_as_runner(OTHER, status)

        # What the Save buttons write: the runner's series byte for byte, its
        # picture site for site, and the desktop lab's parameters file.
        with open(self.saved('save-csv', '.csv'), 'rb') as f:
            self.assertEqual(f.read(), runner.csv_bytes)
        self.assertEqual(picture_sites(self.saved('save-png', '.png')), runner.sites)
        with open(self.saved('save-json', '.json')) as f:
            self.assertEqual(json.load(f), {'format': 'coordgame-lab parameters', 'version': 1, **OTHER})

        # R goes back to step 0 of the same parameters.
        self.press('r')
        status = self.still_at(0)
        self.assertEqual(status['hash'], self.assert_same_as_runner(OTHER, status).hash)
        self.assertEqual(self.driver.find_element(By.ID, 'start').text, 'Start')
        self.assertEqual(self.console_problems(), [])

    def test_bad_parameters_show_the_models_message_and_do_not_start(self):
        cases = [
            ('noise', '0', 'noise K is 0; it must be a finite number of at least 1e-300'),
            ('side', '3', 'side is 3; it must be a whole number from 4 to 16384'),
            ('sucker', '1000000.5', "sucker's payoff S is 1000000.5; it must be a finite number from -1000000 to 1000000"),
            ('seed', '99999999999', 'seed is 99999999999; it must be a whole number from 1 to 2147483646'),
            ('temptation', 'abc', 'temptation T is abc; it must be a finite number from -1000000 to 1000000'),
            ('initial_c', '', 'initial C share is empty; it must be a number from 0 to 1'),
            ('side', '5000', 'side is 5000; the page runs sides up to 4096'),
        ]
        for key, text, message in cases:
            with self.subTest(key=key, text=text):
                self.open()
                self.type_parameters({key: text})
                self.wait(lambda: message in self.message(), f'no message "{message}" (shown: "{self.message()}")')
                self.assertEqual(self.field(key).get_attribute('aria-invalid'), 'true')
                self.press(' ')
                time.sleep(0.5)
                self.assertEqual(self.status()['step'], 0)
                self.assertEqual(self.driver.find_element(By.ID, 'start').text, 'Start')
        # In the address: the message, and no run.
        self.driver.get('about:blank')
        self.driver.get(self.url + '#noise=-1&run=50')
        self.wait(lambda: 'noise K is -1' in self.message(), 'an address with a bad noise shows no message')
        time.sleep(0.5)
        self.assertIsNone(self.status()['step'])
        # An address changed to a bad one while a run goes on: that run stops.
        self.open('#side=200&run=400000')
        self.driver.execute_script("location.hash = '#side=200&noise=abc'")
        self.wait(lambda: 'noise K is abc' in self.message(), 'the changed address shows no message')
        time.sleep(0.5)
        self.assertIsNone(self.status()['step'], self.status()['text'])
        self.assertEqual(self.status()['text'], 'No run: the parameters above need correcting first.')
        self.assertEqual(self.driver.find_element(By.ID, 'start').text, 'Start')

    def test_a_lattice_the_tab_cannot_hold_is_refused_and_the_page_goes_on(self):
        # WebAssembly memory capped at 100 MB (1600 pages of 64 KB): side 4000
        # needs 108 MB. The helpers drive this browser while the test runs.
        self.driver = chromium(ARGS.chromium, ARGS.chromedriver, os.path.join(self.folder, 'capped'),
                               arguments=['--js-flags=--wasm-max-mem-pages=1600'])
        try:
            self.driver.get(self.url + '#side=4000&run=50')
            message = 'Could not start: side is 4000; the browser gave this page too little memory for 108 MB'
            self.wait(lambda: message in self.message(), f'no message "{message}" (shown: "{self.message()}")')
            time.sleep(0.5)
            self.assertIsNone(self.status()['step'])
            self.assertIn('No run', self.status()['text'])
            self.assertEqual(self.driver.find_element(By.ID, 'start').text, 'Start')
            # The engine lives on: a lattice that fits runs to its step.
            self.driver.execute_script("location.hash = '#side=50&run=20'")
            self.assertTrue(self.still_at(20)['text'].endswith('· paused'), self.status()['text'])
            self.assertNotIn('Could not start', self.message())
        finally:
            self.driver.quit()
            del self.driver

    def test_thresholds_and_number_text_are_the_native_builds(self):
        native = subprocess.run([ARGS.probe], check=True, capture_output=True).stdout
        wasm = subprocess.run([ARGS.node, ARGS.wasm_probe], check=True, capture_output=True).stdout
        self.assertGreater(native.count(b'\n'), 4000)
        for line, (a, b) in enumerate(zip(native.split(b'\n'), wasm.split(b'\n')), 1):
            self.assertEqual(b.decode(), a.decode(), f'line {line} of the threshold probe')
        self.assertEqual(len(wasm), len(native))

    def run_node_probe(self, name, expected):
        probe = os.path.join(os.path.dirname(ARGS.wasm_probe), name)
        result = subprocess.run([ARGS.node, probe], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn(expected, result.stdout)

    def test_generator_lanes_make_the_one_by_one_draws_for_every_side(self):
        self.run_node_probe('web_generator_probe.js', 'agree, sides 4 to 16384')

    def test_kernel_lanes_make_the_literal_updates(self):
        self.run_node_probe('web_kernel_probe.js', "the kernel's updates agree with the literal ones")


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--site', required=True)
    parser.add_argument('--batch', required=True)
    parser.add_argument('--probe', required=True)
    parser.add_argument('--wasm-probe', required=True)
    parser.add_argument('--node', default='/usr/bin/node')
    parser.add_argument('--chromium', default='/usr/bin/chromium')
    parser.add_argument('--chromedriver', default='/usr/bin/chromedriver')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
