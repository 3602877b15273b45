#!/usr/bin/env bash
# Builds the automation-enabled program in build-e2e and drives it under Xvfb and a session bus.
# With QX_BINARY set (ctest of an automation build) that program is used as it is.
# Skips with a message when no display server can be started. `--grep <pattern>` runs only the
# journeys whose name matches.
set -euo pipefail
# Under ctest a skip is reported as one (exit 77); run by hand it is a clean exit.
skip=0; [ -n "${QX_BINARY:-}" ] && skip=77
root=$(cd "$(dirname "$0")/../.." && pwd)
# A program named relative to where run.sh was started stays found after the cd below.
[ -n "${QX_BINARY:-}" ] && QX_BINARY=$(realpath "$QX_BINARY") && export QX_BINARY
for t in Xvfb xvfb-run dbus-run-session WebKitWebDriver; do
  command -v "$t" >/dev/null || { echo "e2e: SKIP ($t is not installed)"; exit $skip; }
done
if ! xvfb-run -a true >/dev/null 2>&1; then echo "e2e: SKIP (no display server can be started)"; exit $skip; fi
if [ -z "${QX_BINARY:-}" ]; then
  cmake -S "$root" -B "$root/build-e2e" -G Ninja -DQX_AUTOMATION=ON -DQX_BENCH=OFF >/dev/null
  cmake --build "$root/build-e2e" --target quillarix
fi
cd "$root/tests/e2e"
mkdir -p "$root/build-e2e/e2e"
gcc -O1 -o "$root/build-e2e/e2e/fake_file_manager" fake_file_manager.c $(pkg-config --cflags --libs gio-2.0)
export QX_FAKE_FILE_MANAGER="$root/build-e2e/e2e/fake_file_manager"
gcc -O1 -o "$root/build-e2e/e2e/drag_source" drag_source.c $(pkg-config --cflags --libs gtk+-3.0)
export QX_DRAG_SOURCE="$root/build-e2e/e2e/drag_source"
[ -d node_modules/selenium-webdriver ] || npm ci --no-audit --no-fund --loglevel=error
exec xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- node run.mjs "$@"
