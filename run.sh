#!/usr/bin/env bash
# Installs what is missing, builds, and starts DaxRen. Without a display, starts it on a
# virtual X display instead, takes the screenshot tour and says where the pictures are.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
daxren_install_deps
daxren_build

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/src/daxren
fi

shots="$PWD/build/screenshots"
mkdir -p "$shots"
display=:$((90 + RANDOM % 100))
source scripts/xdisplay.sh
trap 'kill $daxren_wm_pid $daxren_xvfb_pid 2>/dev/null || true' EXIT
daxren_start_display "$display"
DISPLAY=$display QT_QPA_PLATFORM=xcb build/tools/daxren-tour --out "$shots"
echo "Screenshots are in $shots:"
ls -1 "$shots"/*.png
