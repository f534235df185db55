#!/usr/bin/env bash
# The Python package: mypy --strict over the package and its tests, the offline install
# `pip install --no-build-isolation ./python` into a fresh virtual environment, and the pytest
# suite run against that installed copy with the dev build's library and kivo program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh base python
scripts/build.sh dev >/dev/null
root=$PWD
py=/usr/bin/python3  # Debian's interpreter, which has python3-serial, -pytest and -mypy

echo "-- mypy --strict (and the package as Windows sees it: WinDLL, kivo.dll)"
(cd python && "$py" -m mypy --strict --cache-dir "$root/build/python-mypy-cache" kivo tests &&
  "$py" -m mypy --strict --platform win32 --cache-dir "$root/build/python-mypy-cache-win32" kivo)

echo "-- pip install --no-build-isolation ./python"
venv=$root/build/python-venv
rm -rf "$venv" python/build python/kivo.egg-info
"$py" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install -q --no-index --no-build-isolation ./python
rm -rf python/build python/kivo.egg-info
# Run from outside the source tree, so that the installed package is the one imported.
cd "$root/build"
installed=$("$venv/bin/python" -c 'import kivo; print(kivo.__file__)')
case "$installed" in
  "$venv"/*) echo "installed: $installed" ;;
  *) echo "test-python: imported $installed instead of the installed package" >&2; exit 1 ;;
esac

echo "-- pytest"
KIVO_BIN=$root/build/dev/tools/kivo KIVO_LIBRARY=$root/build/dev/kivo/libkivo.so.1 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider -c "$root/python/pyproject.toml" \
  --rootdir "$root/python" "$root/python/tests"
