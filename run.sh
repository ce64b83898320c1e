#!/usr/bin/env bash
# Installs what is missing, builds the program, and starts DaxRen (./run.sh [FOLDER]).
# Without a display, builds the screenshot tour instead, runs it on a virtual X display and
# says where the pictures are. The tests, benchmarks and other tools wait for ./test.sh.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"
source scripts/deps.sh
daxren_install_deps

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  daxren_build --target daxren
  # From the caller's folder, so that a relative FOLDER means what it says there.
  daxren=$PWD/build/src/daxren
  cd "$caller"
  exec "$daxren" "$@"
fi

daxren_build --target daxren-tour
shots="$PWD/build/screenshots"
mkdir -p "$shots"
# Qt keeps its sockets in a private runtime folder, which a bare virtual display lacks.
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d /tmp/daxren-run.XXXXXX)
display=:$((90 + RANDOM % 100))
source scripts/xdisplay.sh
trap 'kill $daxren_wm_pid $daxren_xvfb_pid 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
daxren_start_display "$display"
echo "No display: taking the screenshot tour on a virtual one."
DISPLAY=$display QT_QPA_PLATFORM=xcb build/tools/daxren-tour --out "$shots"
echo "Screenshots are in $shots (listed above)."
