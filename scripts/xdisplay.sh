# A virtual X display for run.sh without a display, the tour, the screenshots, the package check
# and the real-window tests (sourced).
#
# daxren_open_display [none]: a display no other X server holds, started. It tries the number
# in DAXREN_DISPLAY alone when that is set, else twenty numbers from a random one between 100 and
# 899, passing over any with a lock file or a socket, and keeps the first whose Xvfb is its own
# (its lock file holds our process id) and whose window manager answers. Sets daxren_display
# (":N") with daxren_xvfb_pid and daxren_wm_pid; says why on standard error and fails when none
# could be started.
daxren_open_display() {
  local wm=${1:-openbox} first n last
  first=${DAXREN_DISPLAY:-}
  first=${first#:}
  if [ -n "$first" ]; then last=$first; else
    first=$((100 + RANDOM % 800))
    last=$((first + 19))
  fi
  for n in $(seq "$first" "$last"); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    if daxren_start_display ":$n" "$wm" && [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$daxren_xvfb_pid" ]; then
      daxren_display=:$n
      return 0
    fi
    # Taken meanwhile, or the window manager never answered: the next number.
    kill $daxren_xvfb_pid $daxren_wm_pid 2>/dev/null || true
    wait $daxren_xvfb_pid $daxren_wm_pid 2>/dev/null || true
  done
  if [ "$first" = "$last" ]; then
    echo "no X display could be started on :$first (DAXREN_DISPLAY): it is taken, or Xvfb or openbox failed" >&2
  else
    echo "no X display could be started on :$first to :$last: all taken, or Xvfb or openbox failed (set DAXREN_DISPLAY to a free number)" >&2
  fi
  return 1
}

# daxren_start_display DISPLAY [none]: Xvfb at 1920 x 1080 (DAXREN_SCREEN_SIZE, e.g. 3840x2160,
# for another; DAXREN_XVFB_ARGS, e.g. -noreset, for more of Xvfb's options) and, unless "none",
# the openbox window manager, so that windows get frames and places; returns when both answer. Sets
# daxren_xvfb_pid and daxren_wm_pid (empty without a window manager). Fails when the display is
# taken or the window manager never answers.
daxren_start_display() {
  local display=$1 wm=${2:-openbox}
  # shellcheck disable=SC2086 # DAXREN_XVFB_ARGS is a list of options
  Xvfb "$display" -screen 0 "${DAXREN_SCREEN_SIZE:-1920x1080}x24" -nolisten tcp ${DAXREN_XVFB_ARGS:-} >/dev/null 2>&1 &
  daxren_xvfb_pid=$!
  daxren_wm_pid=""
  daxren_poll env DISPLAY="$display" xdpyinfo >/dev/null 2>&1 || return 1
  # An Xvfb that found the display taken has gone: what answered is somebody else's server.
  sleep 0.2
  kill -0 "$daxren_xvfb_pid" 2>/dev/null || return 1
  [ "$wm" = none ] && return 0
  DISPLAY=$display openbox >/dev/null 2>&1 &
  daxren_wm_pid=$!
  daxren_poll daxren_wm_answers "$display" || return 1
  sleep 1  # the window manager announces itself before it has finished starting
}
# Runs COMMAND every tenth of a second until it succeeds, for at most ten seconds.
daxren_poll() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
daxren_wm_answers() { DISPLAY=$1 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# daxren_screen_scale DISPLAY SCALE: what a desktop set to SCALE times (2 on a high-density
# screen) tells its programs: Xft.dpi at 96 x SCALE in the root window's resources, as xrdb
# would put it. Qt takes its device pixel ratio from there on X. Call it before starting one.
daxren_screen_scale() {
  DISPLAY=$1 xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%d\n' $((96 * $2)))"
}
