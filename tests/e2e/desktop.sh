# Desktops of several monitors and panels for the real-window tests (sourced after lib.sh, which
# the caller sources with e2e_own_display=1): one large Xvfb screen divided into RandR monitors,
# openbox, dock windows with struts from daxren-panel, and what those make of a window's place:
# the monitor it is on, the panels it touches, each monitor's work area. The caller sets
# $daxren_panel. Geometry here is in device pixels, "x y w h", as X reports it.

declare -A mon_geo=()  # monitor name -> "x y w h"
mon_names=()           # in xrandr's order
mon_primary=""
panels=()              # "edge x y w h" of each panel
desk_scales=""         # QT_SCREEN_SCALE_FACTORS of the desktop's programs, "A=2;B=1"
desk_pids=()

# Ends what the last desktop started, the X server last.
desk_close() {
  local i
  for ((i = ${#desk_pids[@]} - 1; i >= 0; i--)); do
    kill "${desk_pids[i]}" 2>/dev/null || true
    wait "${desk_pids[i]}" 2>/dev/null || true
  done
  desk_pids=()
}

# desk_open SIZE MONITOR...: a fresh display of SIZE (3840x1080) divided into the MONITORs, each
# NAME:WxH+X+Y with a * before the primary one's NAME, then openbox, which reads the monitors
# when it starts as it would on a real desktop. -noreset: a server that resets when its last
# client leaves would drop the monitors.
desk_open() {
  local size=$1 m primary="" out=""
  shift
  desk_close
  mon_geo=() mon_names=() mon_primary="" panels=()
  DAXREN_SCREEN_SIZE=$size DAXREN_XVFB_ARGS=-noreset daxren_open_display none || return 1
  export DISPLAY=$daxren_display
  desk_pids+=("$daxren_xvfb_pid")
  for m in "$@"; do [[ $m == \** ]] && primary=$m; done
  [ -n "$primary" ] || { echo "desk_open: no primary monitor among $*" >&2; return 1; }
  # The primary monitor takes the screen's one output, which replaces the monitor the server
  # made for it (that one cannot be deleted, and a monitor without an output cannot be
  # primary); the others have none.
  for m in "$primary" "$@"; do
    [ "$m" = "$primary" ] && [ -n "$out" ] && continue
    [[ $m =~ ^(\*?)([A-Za-z0-9_-]+):([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] ||
      { echo "desk_open: not NAME:WxH+X+Y: $m" >&2; return 1; }
    local w=${BASH_REMATCH[3]} h=${BASH_REMATCH[4]}
    # Millimetres for 96 dots an inch: the scale comes from QT_SCREEN_SCALE_FACTORS alone.
    xrandr --setmonitor "${BASH_REMATCH[1]}${BASH_REMATCH[2]}" \
      "$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+${BASH_REMATCH[5]}+${BASH_REMATCH[6]}" "${out:-screen}" >/dev/null ||
      { echo "desk_open: xrandr refused monitor $m" >&2; return 1; }
    out=none
  done
  desk_read_monitors
  [ "${#mon_names[@]}" = "$#" ] || { echo "desk_open: asked for $*, the server has: $(xrandr --listmonitors)" >&2; return 1; }
  openbox >/dev/null 2>&1 &
  desk_pids+=("$!")
  daxren_poll daxren_wm_answers "$DISPLAY" || { echo "desk_open: openbox never answered" >&2; return 1; }
  sleep 1  # the window manager announces itself before it has finished starting
}

# The monitors as the server lists them: " 0: *A 1920/508x1080/286+0+0  screen".
desk_read_monitors() {
  local line name
  mon_geo=() mon_names=() mon_primary=""
  while read -r line; do
    [[ $line =~ ^[0-9]+:\ \+?(\*?)([^ ]+)\ ([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+) ]] || continue
    name=${BASH_REMATCH[2]}
    mon_names+=("$name")
    mon_geo[$name]="${BASH_REMATCH[5]} ${BASH_REMATCH[6]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]}"
    if [ -n "${BASH_REMATCH[1]}" ]; then mon_primary=$name; fi
  done < <(xrandr --listmonitors)
}

root_size() { xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }
workarea_property() { xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}'; }

# desk_panel EDGE SIZE FROM TO [AT]: a panel from daxren-panel (its options), checked to be
# where it asked to be, and waited for until the window manager has taken its strut into
# _NET_WORKAREA (the root less every strut).
desk_panel() {
  local edge=$1 size=$2 from=$3 to=$4 at=${5:-} out rw rh id x y w h ex ey ew eh p
  out=$(mktemp "$work/panel.XXXXXX")
  "$daxren_panel" --edge "$edge" --size "$size" --from "$from" --to "$to" ${at:+--at "$at"} >"$out" 2>&1 &
  desk_pids+=("$!")
  daxren_poll grep -q '^0x' "$out" || { echo "desk_panel: no panel mapped: $(cat "$out")" >&2; return 1; }
  id=$(head -n 1 "$out")
  read -r rw rh <<<"$(root_size)"
  case $edge in
    left) ex=${at:-0} ey=$from ew=$size eh=$((to - from + 1)) ;;
    right) ex=${at:-$((rw - size))} ey=$from ew=$size eh=$((to - from + 1)) ;;
    top) ex=$from ey=${at:-0} ew=$((to - from + 1)) eh=$size ;;
    bottom) ex=$from ey=${at:-$((rh - size))} ew=$((to - from + 1)) eh=$size ;;
  esac
  read -r x y w h <<<"$(client_geometry "$id")"
  [ "$x $y $w $h" = "$ex $ey $ew $eh" ] ||
    { echo "desk_panel: the $edge panel is at $x $y $w $h, not $ex $ey $ew $eh" >&2; return 1; }
  panels+=("$edge $x $y $w $h")
  # The work area the window manager should announce: the root less each panel's strut.
  local root
  root=$(less_panels "0 0 $rw $rh")
  daxren_poll eval '[ "$(workarea_property)" = "$root" ]' ||
    { echo "desk_panel: _NET_WORKAREA reads $(workarea_property), not $root" >&2; return 1; }
}

# less_panels "x y w h": the rectangle less the panels on it, each cutting the side it stands on.
less_panels() {
  local x y w h l t r b p pe px py pw ph
  read -r x y w h <<<"$1"
  l=$x t=$y r=$((x + w)) b=$((y + h))
  for p in "${panels[@]}"; do
    read -r pe px py pw ph <<<"$p"
    overlap "$x $y $w $h" "$px $py $pw $ph" || continue
    case $pe in
      left) l=$((px + pw > l ? px + pw : l)) ;;
      right) r=$((px < r ? px : r)) ;;
      top) t=$((py + ph > t ? py + ph : t)) ;;
      bottom) b=$((py < b ? py : b)) ;;
    esac
  done
  echo "$l $t $((r - l)) $((b - t))"
}

# desk_workarea MONITOR: the monitor less the panels on it.
desk_workarea() { less_panels "${mon_geo[$1]}"; }

overlap() {  # overlap "x y w h" "x y w h": whether the two rectangles share a pixel
  local ax ay aw ah bx by bw bh
  read -r ax ay aw ah <<<"$1"
  read -r bx by bw bh <<<"$2"
  [ "$ax" -lt $((bx + bw)) ] && [ "$bx" -lt $((ax + aw)) ] && [ "$ay" -lt $((by + bh)) ] && [ "$by" -lt $((ay + ah)) ]
}
inside() {  # inside "x y w h" "x y w h": whether the first lies wholly in the second
  local ax ay aw ah bx by bw bh
  read -r ax ay aw ah <<<"$1"
  read -r bx by bw bh <<<"$2"
  [ "$ax" -ge "$bx" ] && [ "$ay" -ge "$by" ] && [ $((ax + aw)) -le $((bx + bw)) ] && [ $((ay + ah)) -le $((by + bh)) ]
}

# The monitor a rectangle lies wholly on, else "none".
desk_monitor_of() {
  local m
  for m in "${mon_names[@]}"; do inside "$1" "${mon_geo[$m]}" && { echo "$m"; return; }; done
  echo none
}
# The monitor holding a rectangle's centre (where Qt counts a window to be), else the primary.
desk_monitor_at() {
  local x y w h m mx my mw mh
  read -r x y w h <<<"$1"
  for m in "${mon_names[@]}"; do
    read -r mx my mw mh <<<"${mon_geo[$m]}"
    if [ $((x + w / 2)) -ge "$mx" ] && [ $((x + w / 2)) -lt $((mx + mw)) ] &&
      [ $((y + h / 2)) -ge "$my" ] && [ $((y + h / 2)) -lt $((my + mh)) ]; then
      echo "$m"
      return
    fi
  done
  echo "$mon_primary"
}
# The panels a rectangle touches, by edge ("" when clear of them all).
desk_panels_under() {
  local p pe px py pw ph hit=""
  for p in "${panels[@]}"; do
    read -r pe px py pw ph <<<"$p"
    overlap "$1" "$px $py $pw $ph" && hit+="${hit:+,}$pe"
  done
  echo "$hit"
}
# A monitor's scale as desk_scales gives it to the program (1 when it names no factor).
desk_scale() {
  local f
  for f in ${desk_scales//;/ }; do [ "${f%%=*}" = "$1" ] && { echo "${f#*=}"; return; }; done
  echo 1
}
