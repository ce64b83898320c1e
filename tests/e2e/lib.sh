# Shared by the tests that drive DaxRen in a real X window (sourced): a work folder, Xvfb with
# openbox, and helpers that find, measure and click windows as a user sees them.
# The caller sets $daxren (the program) before calling start_daxren, and may set e2e_scale to 2
# before sourcing: a 3840 x 2160 screen on a desktop at twice the size (see daxren_screen_scale),
# where every position and size X reports is in device pixels, e2e_scale to a logical one.
e2e_scale=${e2e_scale:-1}
# A work folder under /tmp, which the search reaches from drive C: (the root folder).
work=$(mktemp -d /tmp/dxe2e.XXXXXX)
base=$(basename "$work")
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The desktop's thumbnail cache the program reads and fills: the run's own, never the user's.
export XDG_CACHE_HOME=$work/cache
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xdisplay.sh"
# A display no other X server holds, with a window manager that answers: without one no window
# the tests look for would ever be framed. A caller that sets e2e_own_display=1 before sourcing
# starts its displays itself (tests/e2e/desktop.sh, a fresh one for each desktop).
if [ -z "${e2e_own_display:-}" ]; then
  DAXREN_SCREEN_SIZE=$((1920 * e2e_scale))x$((1080 * e2e_scale)) daxren_open_display ||
    { echo "FAIL: no X display with a window manager could be started"; exit 1; }
  export DISPLAY=$daxren_display
  pids+=("$daxren_xvfb_pid" "$daxren_wm_pid")
fi
export QT_QPA_PLATFORM=xcb
# The scale is the desktop's alone, as a user's session gives it: nothing from the caller's
# environment overrides it.
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_USE_PHYSICAL_DPI QT_FONT_DPI
if [ -z "${e2e_own_display:-}" ] && [ "$e2e_scale" != 1 ]; then
  daxren_screen_scale "$DISPLAY" "$e2e_scale" || { echo "FAIL: could not set the desktop's scale to $e2e_scale"; exit 1; }
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected '$2', got '$3'"; fi
}
near() {  # near WHAT EXPECTED ACTUAL TOLERANCE
  local d=$(($2 - $3))
  [ ${d#-} -le "$4" ] && echo "ok: $1 ($3)" || fail "$1: expected $2 (+-$4), got $3"
}

# A visible window whose title is exactly TITLE (an empty TITLE: any visible window of PID).
wait_window() {
  local title=$1 pid=${2:-} id="" ids=""
  for _ in $(seq 150); do
    ids=$(find_windows "$title" "$pid")
    # Viewable and framed: the window manager has taken it over.
    for id in $ids; do
      if xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable' &&
        xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; then
        sleep 0.3
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  # What was there instead, for the failure's report.
  {
    echo "wait_window '$title' $pid: none viewable and framed on $DISPLAY; candidates: ${ids:-none}"
    for id in $ids; do
      xwininfo -id "$id" 2>&1 | grep -E 'Window id|Map State' || true
      xprop -id "$id" _NET_FRAME_EXTENTS 2>&1 || true
    done
    xprop -root _NET_SUPPORTING_WM_CHECK 2>&1 || true
  } >&2
  return 1
}
find_windows() {  # find_windows TITLE PID: the visible windows with exactly TITLE, else of PID
  if [ -n "$1" ]; then
    xdotool search --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[][\\.*^$()+?{}|]/\\&/g')\$" 2>/dev/null || true
  else
    xdotool search --onlyvisible --pid "$2" 2>/dev/null || true
  fi
}
wait_gone() {  # until window ID is no longer viewable
  for _ in $(seq 150); do
    xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  return 1
}
# Client geometry "x y w h" of window ID, and its outer geometry with the window manager's frame.
client_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
outer_geometry() {
  local x y w h l r t b
  read -r x y w h <<<"$(client_geometry "$1")"
  read -r l r t b <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | grep '=' | sed 's/.*= //; s/,//g' || echo 0 0 0 0)"
  l=${l:-0} r=${r:-0} t=${t:-0} b=${b:-0}
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
# Until window ID's outer geometry reads the same twice 300 ms apart: placed, framed, laid out.
wait_settled() {
  local a b
  a=$(outer_geometry "$1" 2>/dev/null || true)
  for _ in $(seq 40); do
    sleep 0.3
    b=$(outer_geometry "$1" 2>/dev/null || true)
    [ -n "$b" ] && [ "$a" = "$b" ] && return 0
    a=$b
  done
  return 1
}
# A click at twips (the design's units, 15 to a logical pixel here) inside window ID's client area.
click_twips() {
  xdotool mousemove --window "$1" $(($2 * e2e_scale / 15)) $(($3 * e2e_scale / 15)) click 1
  sleep 0.2
}
click_px() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.2
}
shot() { import -window "$1" "$work/$2.png"; }
# Until two pictures of window ID taken 300 ms apart are the same: a page load has ended.
wait_still() {
  import -window "$1" "$work/still-a.png"
  for _ in $(seq 40); do
    sleep 0.3
    import -window "$1" "$work/still-b.png"
    [ "$(compare -metric AE "$work/still-a.png" "$work/still-b.png" null: 2>&1 || true)" = 0 ] && return 0
    mv "$work/still-b.png" "$work/still-a.png"
  done
  return 1
}
colours() { convert "$work/$1.png" ${2:+-crop "$2"} -format '%k' info:; }
running() { kill -0 "$1" 2>/dev/null; }
title() { xdotool getwindowname "$1"; }

start_daxren() {
  "$daxren" >"$work/daxren.log" 2>&1 &
  daxren_pid=$!
  pids+=("$daxren_pid")
}

open_folder() {  # open_folder WINDOW NAME: type-ahead, Enter, until the list shows something else
  local win=$1 name=$2
  for _ in 1 2 3; do
    import -window "$win" "$work/list-a.png"
    xdotool type --delay 40 "$name"
    xdotool key Return
    for _ in $(seq 20); do
      sleep 0.2
      import -window "$win" "$work/list-b.png"
      [ "$(compare -metric AE "$work/list-a.png" "$work/list-b.png" null: 2>&1 || true)" != 0 ] && return 0
    done
    xdotool windowactivate --sync "$win" 2>/dev/null || true
  done
  return 1
}
