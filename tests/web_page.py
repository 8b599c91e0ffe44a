"""Serving the web build and driving Debian's headless Chromium: shared by
tests/web_test.py and bench/web_bench.py. Nothing leaves 127.0.0.1, and the
browser starts from a profile of its own with every background service off."""

import http.server
import threading

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(site):
    """Serves the folder `site` on 127.0.0.1 at a free port; returns (server, url)."""
    handler = lambda *a, **k: _QuietHandler(*a, directory=site, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f'http://127.0.0.1:{server.server_address[1]}/'


def chromium(binary, driver, profile, log_console=False, arguments=()):
    """Headless Chromium at 1366 x 768 with a fresh profile folder `profile`,
    and the command line's `arguments` besides."""
    options = Options()
    options.binary_location = binary
    for argument in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--window-size=1366,768', f'--user-data-dir={profile}', *arguments]:
        options.add_argument(argument)
    if log_console:
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service(driver), options=options)
