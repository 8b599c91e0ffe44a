#!/usr/bin/env bash
# pip_install_test.sh PYTHON SOURCE VERSION: the README's pip route, offline.
# Installs SOURCE with `pip install --no-build-isolation --no-index` into a
# fresh virtual environment over PYTHON's packages (Debian's numpy and
# build tools), then imports the module from elsewhere.
set -euo pipefail

python=$1 source=$2 version=$3

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m venv --system-site-packages "$work/venv" || fail "$python -m venv failed"
"$work/venv/bin/pip" install --no-build-isolation --no-index "$source" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log" >&2; fail "pip install --no-build-isolation $source failed"; }
shown=$(cd "$work" && "$work/venv/bin/python" -c 'import coordgame; print(coordgame.__file__, coordgame.__version__)')
case "$shown" in
  "$work/venv/lib/"*"/site-packages/coordgame."*".so $version") ;;
  *) fail "the module pip installed says '$shown', not a file in the environment and version $version" ;;
esac
