#!/usr/bin/env bash
# Installs what is missing, builds the program, and starts DaxRen (./run.sh [FOLDER]).
# Without a display, builds the screenshot tour instead, runs it on a virtual X display and
# says where the pictures are. The tests, benchmarks and other tools wait for ./test.sh.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"
source scripts/deps.sh
has_display=""
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then has_display=1; fi
# Only what building and running needs (and the virtual display without a display); the test
# suite is configured only once ./test.sh has installed what it needs.
if [ -n "$has_display" ]; then daxren_install_deps run; else daxren_install_deps display; fi
options=()
daxren_have_packages libgtest-dev libgmock-dev || options+=(-DDAXREN_TESTS=OFF)

if [ -n "$has_display" ]; then
  daxren_build "${options[@]}" --target daxren
  # From the caller's folder, so that a relative FOLDER means what it says there.
  daxren=$PWD/build/src/daxren
  cd "$caller"
  exec "$daxren" "$@"
fi

daxren_build "${options[@]}" --target daxren-tour
shots="$PWD/build/screenshots"
mkdir -p "$shots"
# Qt keeps its sockets in a private runtime folder, which a bare virtual display lacks.
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d /tmp/daxren-run.XXXXXX)
source scripts/xdisplay.sh
trap 'kill ${daxren_wm_pid:-} ${daxren_xvfb_pid:-} 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
daxren_open_display || exit 1
echo "No display: taking the screenshot tour on a virtual one."
DISPLAY=$daxren_display XDG_CACHE_HOME="$XDG_RUNTIME_DIR/cache" QT_QPA_PLATFORM=xcb build/tools/daxren-tour --out "$shots"
echo "Screenshots are in $shots (listed above)."
