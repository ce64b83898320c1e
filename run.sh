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
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
# Wait for the window manager, so that windows get their frames and places.
for _ in $(seq 100); do
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
DISPLAY=$display QT_QPA_PLATFORM=xcb build/tools/daxren-tour --out "$shots"
echo "Screenshots are in $shots:"
ls -1 "$shots"/*.png
