#!/usr/bin/env bash
# Sets up, builds and runs coordgame on Debian 12.
#   ./coordgame.sh run    build and open the window (no display: a headless demonstration)
#   ./coordgame.sh test   build and run the whole test suite (Release with the web page, sanitizers, model only)
#   ./coordgame.sh bench  build and run the benchmarks
#   ./coordgame.sh web [PORT]  build the lab for web browsers into build/web/site and serve it
# Installs the Debian packages it needs when they are missing (as root).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
packages=(cmake ninja-build g++ qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
  slurm-wlm munge desktop-file-utils man-db dpkg-dev file
  emscripten chromium chromium-driver python3-selenium
  python3-dev pybind11-dev python3-numpy python3-pandas python3-pytest python3-matplotlib python3-pil
  python3-setuptools python3-wheel python3-pip python3-venv jupyter-nbconvert python3-ipykernel)

say() { printf 'coordgame: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

ensure_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  [ "$(id -u)" -eq 0 ] ||
    die "missing Debian packages: ${missing[*]}. Run this as root, or install them: sudo apt-get install ${missing[*]}"
  say "installing Debian packages: ${missing[*]}"
  apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    die "apt-get install ${missing[*]} failed"
}

# build DIR [cmake options...]: configure once, then build with Ninja's progress.
build() {
  local dir=$here/build/$1
  shift
  mkdir -p "$dir"
  # The browser's build is configured through emscripten, whose tools need
  # Debian's node modules also where another node comes first on the PATH.
  local configure=(cmake)
  if [ "${dir##*/}" = web ]; then
    configure=(emcmake cmake)
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  fi
  say "configuring build/${dir##*/}"
  "${configure[@]}" -S "$here" -B "$dir" -G Ninja "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; die "configuring build/${dir##*/} failed"; }
  say "building build/${dir##*/}"
  cmake --build "$dir" || die "building build/${dir##*/} failed"
}

# check DIR: run one build's tests.
check() {
  local dir=$here/build/$1
  say "testing build/$1"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" || die "tests failed in build/$1"
}

run() {
  ensure_packages
  build release -DCMAKE_BUILD_TYPE=Release -DCOORDGAME_WERROR=ON
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
    exec "$here/build/release/window/coordgame"
  fi
  local out=$here/demo
  mkdir -p "$out"
  say "no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running a headless demonstration instead"
  "$here/build/release/batch/coordgame-batch" --steps 2000 --every 10 \
    --csv "$out/density.csv" --snapshot "$out/lattice-{step}.png" --snapshot-every 500 --region full
  "$here/build/release/batch/coordgame-batch" plot --quiet -o "$out/density.png" "$out/density.csv"
  say "density over time: $out/density.csv, its chart: $out/density.png; pictures of the lattice: $out/lattice-*.png"
}

test_all() {
  ensure_packages
  export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1"
  # First, so that the release build's tests find it: web_test drives the page.
  build web -DCMAKE_BUILD_TYPE=Release -DCOORDGAME_WERROR=ON
  build release -DCMAKE_BUILD_TYPE=Release -DCOORDGAME_WERROR=ON
  check release
  build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOORDGAME_SANITIZE=ON -DCOORDGAME_WERROR=ON -DCOORDGAME_BENCH=OFF
  check sanitize
  build model-only -DCMAKE_BUILD_TYPE=Release -DCOORDGAME_GUI=OFF -DCOORDGAME_WERROR=ON
  check model-only
  say "all tests passed in build/release, build/sanitize and build/model-only"
}

bench() {
  ensure_packages
  build release -DCMAKE_BUILD_TYPE=Release -DCOORDGAME_WERROR=ON
  # The window benchmark paints into an offscreen window when there is no display.
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ] || export QT_QPA_PLATFORM=offscreen
  local b
  for b in "$here"/build/release/bench/*_bench; do
    say "running ${b##*/}"
    "$b" "$@"
  done
  # The page against the runner, when the web build is there (./coordgame.sh web).
  if [ -f "$here/build/web/site/coordgame-engine.wasm" ] && command -v chromium >/dev/null; then
    say "running web_bench"
    /usr/bin/python3 "$here/bench/web_bench.py" --site "$here/build/web/site" \
      --batch "$here/build/release/batch/coordgame-batch"
  fi
}

web() {
  local port=${1:-8420}
  [[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || die "port must be a number from 1 to 65535, not '$port'"
  ensure_packages
  build web -DCMAKE_BUILD_TYPE=Release -DCOORDGAME_WERROR=ON
  # Python's own server, bound to this machine only; the address is printed
  # once the port is taken, a port in use is one line.
  exec /usr/bin/python3 -c '
import functools, http.server, sys
port, site = int(sys.argv[1]), sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
except OSError as error:
    sys.exit(f"coordgame: cannot serve on 127.0.0.1:{port}: {error.strerror}")
print(f"coordgame: serving build/web/site on http://127.0.0.1:{port}/ (Ctrl-C stops)", file=sys.stderr, flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
' "$port" "$here/build/web/site"
}

case "${1:-}" in
  run) run ;;
  test) test_all ;;
  bench) shift; bench "$@" ;;
  web) shift; web "$@" ;;
  *) printf 'usage: %s run | test | bench | web [PORT]\n' "$0" >&2; exit 2 ;;
esac
