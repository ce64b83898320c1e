# A virtual X display for the tour, the screenshots and the real-window tests (sourced).
# daxren_start_display DISPLAY [none]: Xvfb at 1920 x 1080 and, unless "none", the openbox window
# manager, so that windows get frames and places; returns when both answer. Sets
# daxren_xvfb_pid and daxren_wm_pid (empty without a window manager). Fails when the display is
# taken or the window manager never answers.
daxren_start_display() {
  local display=$1 wm=${2:-openbox}
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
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
