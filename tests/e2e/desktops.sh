#!/usr/bin/env bash
# DaxRen's windows on desktops of several monitors and panels: the real program in real X
# windows (one large Xvfb screen divided into RandR monitors, openbox, dock windows with struts),
# taken through every window it places on each desktop of the table below, and each window's
# outer geometry (its frame included) checked against where the design puts it. One row a
# window: the desktop, the step, the window, its outer geometry in device pixels, the monitor it
# lies on (with its scale), the rule and ok or FAIL.
#   desktops.sh DAXREN DAXREN_PANEL [DESKTOP...]
# DESKTOP names rows of the table to run alone (all by default).
# The rules are in logical pixels (device pixels over the monitor's scale), within 2 of them,
# against W: the monitor the main window is on, less the panels on that monitor.
set -euo pipefail
daxren=$1
daxren_panel=$2
shift 2
for tool in Xvfb openbox xrandr xdotool xwininfo xprop xdpyinfo convert compare import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)"; exit 1; }
done
e2e_own_display=1
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/desktop.sh"
trap 'desk_close; cleanup' EXIT

# The desktops: name | what it is | screen | monitors (* the primary) | panels from the start |
# a panel started only once the main window shows | scale factors by monitor | a monitor plugged
# in once the main window shows. A panel is EDGE:SIZE:FROM:TO[:AT], daxren-panel's options. The
# main window moves to the first monitor that is not the primary (the plugged-in one, if any).
desktops=(
  "plain|one monitor, a 40 px bottom panel (the work area at the screen's corner)|1920x1080|*A:1920x1080+0+0|bottom:40:0:1919||"
  "a|side by side, primary left, a 40 px bottom panel on it|3840x1080|*A:1920x1080+0+0 B:1920x1080+1920+0|bottom:40:0:1919||"
  "b|side by side, primary right, a 40 px bottom panel on it|3840x1080|A:1920x1080+0+0 *B:1920x1080+1920+0|bottom:40:1920:3839||"
  "c|stacked, primary below, a 40 px bottom panel on it|1920x2160|B:1920x1080+0+0 *A:1920x1080+0+1080|bottom:40:0:1919||"
  "d|one monitor, a 48 px dock on the left, a 30 px bar on the top|1920x1080|*A:1920x1080+0+0|left:48:0:1079 top:30:48:1919||"
  "e|side by side, a bottom panel on the primary once the main window shows|3840x1080|*A:1920x1080+0+0 B:1920x1080+1920+0||bottom:40:0:1919|"
  "f|200 % (3840x2160, primary) beside 100 % (1920x1080)|5760x2160|*A:3840x2160+0+0 B:1920x1080+3840+0|||A=2;B=1|"
  "g|one monitor, a second plugged in on its right once the main window shows|3840x1080|*A:1920x1080+0+0||||B:1920x1080+1920+0"
)

# The sample folder: a small picture, first in the list, and a 6000 x 4000 JPEG after it.
mkdir "$work/pics"
small_w=360 small_h=240
convert -size ${small_w}x${small_h} gradient:teal-khaki "BMP3:$work/pics/A_SMALL.BMP"
convert -size 6000x4000 gradient:navy-orange -quality 85 "$work/pics/B_LARGE.JPG"

# ---- the table's rows
printf '%-5s %-16s %-12s %-20s %-6s %-46s %s\n' desk step window "outer (device px)" mon rule result
rows=0
row() {  # row STEP WINDOW GEOMETRY MONITOR RULE RESULT
  local x y w h g=$3
  rows=$((rows + 1))
  [ -n "$g" ] && read -r x y w h <<<"$g" && g="${w}x${h}+${x}+${y}"
  printf '%-5s %-16s %-12s %-20s %-6s %-46s %s\n' "$desk" "$1" "$2" "${g:--}" "$4" "$5" "$6"
}
missing() {  # missing STEP WINDOW: a window that never showed
  row "$1" "$2" "" - "shows" "FAIL: never shown"
  failures=$((failures + 1))
}

# W, the work area the rules hold windows to ("x y w h"), and its monitor's scale.
set_work_area() {
  wmon=$1
  read -r wx wy ww wh <<<"$(desk_workarea "$1")"
  ws=$(desk_scale "$1")
}
why=""
# within WHAT EXPECTED ACTUAL [SCALE]: EXPECTED (an awk expression, device px) within 2 logical
# px at SCALE (W's by default).
within() {
  local e
  e=$(awk "BEGIN {printf \"%.1f\", $2}")
  awk -v e="$e" -v a="$3" -v t=$((2 * ${4:-$ws})) 'BEGIN {d = e - a; exit !(d <= t && -d <= t)}' ||
    why+="${why:+; }$1 $3 not $e"
}
in_w() {  # the window wholly inside W
  inside "$gx $gy $gw $gh" "$wx $wy $ww $wh" || why+="${why:+; }not inside W ${ww}x${wh}+${wx}+${wy}"
}
at_w_corner() { within left "$wx" "$gx"; within top "$wy" "$gy"; }

# judge STEP WINDOW ID RULE TEXT: window ID measured, held to the rules every window keeps (on
# one monitor, clear of the panels) and to RULE (a function adding to why), and its row printed.
# Sizes are logical ones at gs, the scale of the monitor the window is on: one shown on the wrong
# monitor fails on its place alone.
judge() {
  local mon under
  read -r gx gy gw gh <<<"$(outer_geometry "$3")"
  gs=$(desk_scale "$(desk_monitor_at "$gx $gy $gw $gh")")
  why=""
  mon=$(desk_monitor_of "$gx $gy $gw $gh")
  [ "$mon" = none ] && why="not on one monitor"
  under=$(desk_panels_under "$gx $gy $gw $gh")
  [ -n "$under" ] && why+="${why:+; }under the $under panel"
  "$4"
  [ "$mon" = none ] || mon="$mon@$(desk_scale "$mon")"
  if [ -z "$why" ]; then row "$1" "$2" "$gx $gy $gw $gh" "$mon" "$5" ok; else
    row "$1" "$2" "$gx $gy $gw $gh" "$mon" "$5" "FAIL: $why"
    failures=$((failures + 1))
  fi
}

# ---- the rules, on the measured gx gy gw gh
rule_splash() {  # centred on the primary monitor, else (were it under a panel) inside its work area
  local px py pw ph cx cy
  read -r px py pw ph <<<"${mon_geo[$mon_primary]}"
  cx=$((px + (pw - gw) / 2)) cy=$((py + (ph - gh) / 2))
  if [ -z "$(desk_panels_under "$cx $cy $gw $gh")" ]; then
    within "centre x" "$px + $pw / 2" "$((gx + gw / 2))"
    within "centre y" "$py + $ph / 2" "$((gy + gh / 2))"
  else in_w; fi
}
rule_main_start() {
  within width "0.7 * $ww / $ws * $gs" "$gw" "$gs"
  within height "0.7 * $wh / $ws * $gs" "$gh" "$gs"
  within left "$wx + 0.15 * $ww" "$gx"
  within top "$wy + 0.15 * $wh" "$gy"
}
rule_search() {  # centred on the main window, else inside W
  local cx=$((mx + (mw - gw) / 2)) cy=$((my + (mh - gh) / 2))
  if inside "$cx $cy $gw $gh" "$wx $wy $ww $wh"; then
    within "centre x" "$mx + $mw / 2" "$((gx + gw / 2))"
    within "centre y" "$my + $mh / 2" "$((gy + gh / 2))"
  else in_w; fi
}
rule_viewer_small() {  # at W's corner, as wide as the picture or the buttons, as high as the picture and bars
  local ch
  at_w_corner
  read -r _ _ _ ch <<<"$(client_geometry "$viewer")"
  within width "($small_w > 313 ? $small_w : 313) * $gs" "$gw" "$gs"
  within "client height" "(17 + $small_h + 18) * $gs" "$ch" "$gs"
}
rule_viewer_large() { at_w_corner; in_w; }
rule_name() { at_w_corner; }
# under_button LEFT_TWIPS: under the viewer's button there (all are 252 twips high), at the
# scale of the viewer's monitor, where its buttons are drawn.
under_button() {
  within left "$vx + $1 * $vs / 15" "$gx" "$vs"
  within top "$vy + ($vh - $vch) + 252 * $vs / 15" "$gy" "$vs"
}
rule_delete() { under_button 3360; }
rule_copy() { under_button 2160; }
rule_lower_right() {  # 40 % of W (2000 twips at least), flush with its lower right corner
  within width "(0.4 * $ww / $ws > 2000 / 15 ? 0.4 * $ww / $ws : 2000 / 15) * $gs" "$gw" "$gs"
  within height "(0.4 * $wh / $ws > 2000 / 15 ? 0.4 * $wh / $ws : 2000 / 15) * $gs" "$gh" "$gs"
  within right "$wx + $ww" "$((gx + gw))"
  within bottom "$wy + $wh" "$((gy + gh))"
}
rule_moved() {  # wholly on the monitor it was moved to, its logical size kept
  local cw ch
  [ "$(desk_monitor_of "$gx $gy $gw $gh")" = "$wmon" ] || why+="${why:+; }not wholly on $wmon"
  # The client's size: the window manager's frame is as many device pixels on either monitor.
  read -r _ _ cw ch <<<"$(client_geometry "$main")"
  within "client width" "$before_cw / $before_s * $gs" "$cw" "$gs"
  within "client height" "$before_ch / $before_s * $gs" "$ch" "$gs"
}

# ---- driving the windows
# A click at twips inside window ID, at the scale of the monitor the window is on.
click_on() {
  local e2e_scale
  e2e_scale=$(desk_scale "$(desk_monitor_at "$(outer_geometry "$1")")")
  click_twips "$@"
}
key_to() {  # key_to ID KEY: a key pressed in window ID, made active first
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool key "$2"
}
titled() {  # titled ID NAME: whether window ID's title ends in NAME, in any case
  local t
  t=$(title "$1" 2>/dev/null) || return 1
  [[ ${t^^} == *"${2^^}" ]]
}
# The program's visible, framed window whose title ends in NAME (the viewer shows the path in
# the program's spelling: the name is what the test knows).
wait_titled() {
  local id
  for _ in $(seq 150); do
    for id in $(xdotool search --onlyvisible --pid "$daxren_pid" 2>/dev/null); do
      if titled "$id" "$1" && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable &&
        xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}
# Until window ID's outer geometry is no longer GEOMETRY (for five seconds at most: a window the
# program leaves where it was is measured there), then until it settles.
wait_changed() {
  for _ in $(seq 50); do
    [ "$(outer_geometry "$1")" != "$2" ] && break
    sleep 0.1
  done
  wait_settled "$1" || true
}
main_layout() {  # the main window's client size and toolbar height H, in device pixels
  local s
  read -r _ _ cw ch <<<"$(client_geometry "$main")"
  s=$(desk_scale "$(desk_monitor_at "$(outer_geometry "$main")")")
  H=$((s * ((ch / s + 12) / 25)))  # a 25th of the client, as the layout rounds it
}

# pass STEP: the viewer on both pictures, its name, delete and copy windows, and the main
# window's lower-right button, with the main window on W's monitor.
pass() {
  local step=$1 g
  main_layout
  click_px "$main" 8 $((H + 10))  # the first thumbnail
  viewer=$(wait_titled A_SMALL.BMP) || { missing "$step" viewer; return 1; }
  wait_settled "$viewer" || true
  judge "$step" viewer "$viewer" rule_viewer_small "at W's corner, sized to the small picture"
  key_to "$viewer" Right
  for _ in $(seq 100); do titled "$viewer" B_LARGE.JPG && break; sleep 0.1; done
  titled "$viewer" B_LARGE.JPG || { missing "$step" "viewer large"; return 1; }
  wait_settled "$viewer" || true
  judge "$step" "viewer large" "$viewer" rule_viewer_large "at W's corner, inside W"
  read -r vx vy vw vh <<<"$(outer_geometry "$viewer")"
  read -r _ _ _ vch <<<"$(client_geometry "$viewer")"
  vs=$(desk_scale "$(desk_monitor_at "$vx $vy $vw $vh")")

  key_to "$viewer" F2
  name=$(wait_window "DaxRen - Displaying ...") || { missing "$step" name; return 1; }
  wait_settled "$name" || true
  judge "$step" name "$name" rule_name "at W's corner"
  click_on "$name" $((3000 + 427)) $((1320 + 187))  # Close
  wait_gone "$name" || true

  click_on "$viewer" $((3360 + 307)) 126  # Delete
  del=$(wait_window "DaxRen - Image Delete") || { missing "$step" delete; return 1; }
  wait_settled "$del" || true
  judge "$step" delete "$del" rule_delete "under the viewer's Delete button"
  click_on "$del" $((1440 + 607)) $((600 + 187))  # No
  wait_gone "$del" || true

  click_on "$viewer" $((2160 + 307)) 126  # Copy
  copy=$(wait_window "DaxRen - Image Copy") || { missing "$step" copy; return 1; }
  wait_settled "$copy" || true
  judge "$step" copy "$copy" rule_copy "under the viewer's Copy button"
  key_to "$copy" Escape
  wait_gone "$copy" || true

  click_on "$viewer" 307 126  # Close
  wait_gone "$viewer" || true
  g=$(outer_geometry "$main")
  main_layout
  click_px "$main" $((cw - 4)) $((H / 2))  # ".  :", flush with the toolbar's right end
  wait_changed "$main" "$g"
  judge "$step" "lower right" "$main" rule_lower_right "40 % of W, at its lower right corner"
}

# journey: the splash, the main window and the search on the primary monitor, a pass there,
# then the main window moved to the other monitor (if any) and a pass there.
journey() {
  local later=$1 target=$2 plugged=$3 g sw i s tx ty l t
  env ${desk_scales:+QT_SCREEN_SCALE_FACTORS="$desk_scales"} "$daxren" "$work/pics" >"$work/daxren-$desk.log" 2>&1 &
  daxren_pid=$!
  desk_pids+=("$daxren_pid")
  set_work_area "$mon_primary"
  splash=$(wait_window "" "$daxren_pid") || { missing start splash; return 1; }
  wait_settled "$splash" || true
  judge start splash "$splash" rule_splash "centred on the primary (or inside its W)"
  click_on "$splash" $((150 + 5775 + 532)) $((60 + 3240 + 232))  # Go!
  main=$(wait_window "DaxRen - by Tolvane") || { missing start main; return 1; }
  wait_settled "$main" || true
  judge start main "$main" rule_main_start "70 % of W, centred in it"
  if [ -n "$plugged" ]; then
    [[ $plugged =~ ^([A-Za-z0-9_-]+):([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || { missing start "monitor $plugged"; return 1; }
    xrandr --setmonitor "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}/$((BASH_REMATCH[2] * 254 / 960))x${BASH_REMATCH[3]}/$((BASH_REMATCH[3] * 254 / 960))+${BASH_REMATCH[4]}+${BASH_REMATCH[5]}" none >/dev/null ||
      { missing start "monitor $plugged"; return 1; }
    target=${BASH_REMATCH[1]}
    desk_read_monitors
    echo "# $desk: monitor $target plugged in"
  fi
  if [ -n "$later" ]; then
    desk_panel ${later//:/ } || { missing start "panel"; return 1; }
    set_work_area "$mon_primary"
    echo "# $desk: a $later panel now; W ${ww}x${wh}+${wx}+${wy}"
  fi
  scan=$(wait_window "DaxRen - Image Search") || { missing start search; return 1; }
  wait_settled "$scan" || true
  read -r mx my mw mh <<<"$(outer_geometry "$main")"
  judge start search "$scan" rule_search "centred on the main window (or inside W)"
  read -r _ _ sw _ <<<"$(outer_geometry "$scan")"
  s=$(desk_scale "$(desk_monitor_at "$(outer_geometry "$scan")")")
  for i in 0 3; do  # bmp and jpg, where the dialog's width spreads the boxes
    click_on "$scan" $((120 + (sw * 15 / s - 120) * i / 7 + 400)) 150
  done
  click_on "$scan" $((5640 + 426)) $((360 + 186))  # Go
  wait_gone "$scan" || { row start search "" - "closes on Go" "FAIL: stays"; failures=$((failures + 1)); }
  wait_still "$main" || true
  pass "on $mon_primary" || return 1
  [ -n "$target" ] || return 0

  # As a user drags it: the frame to where the window is centred in the other W (xdotool
  # places the client, inside the frame's left and top edges).
  g=$(outer_geometry "$main")
  read -r _ _ before_w before_h <<<"$g"
  read -r _ _ before_cw before_ch <<<"$(client_geometry "$main")"
  before_s=$(desk_scale "$(desk_monitor_at "$g")")
  read -r l _ t _ <<<"$(xprop -id "$main" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  set_work_area "$target"
  tx=$((wx + (ww > before_w ? (ww - before_w) / 2 : 0) + l))
  ty=$((wy + (wh > before_h ? (wh - before_h) / 2 : 0) + t))
  xdotool windowmove "$main" "$tx" "$ty"
  wait_changed "$main" "$g"
  judge "moved" main "$main" rule_moved "wholly on $target, its logical size kept"
  pass "on $target"
}

for entry in "${desktops[@]}"; do
  IFS='|' read -r desk what screen monitors start_panels later desk_scales plugged <<<"$entry"
  if [ $# -gt 0 ] && [[ " $* " != *" $desk "* ]]; then continue; fi
  # shellcheck disable=SC2086 # the lists are words
  desk_open "$screen" $monitors || { row setup desktop "" - "$what" "FAIL: the desktop could not be made"; failures=$((failures + 1)); continue; }
  ok=1
  for p in $start_panels; do desk_panel ${p//:/ } || ok=""; done
  [ -n "$ok" ] || { row setup panels "" - "$what" "FAIL: a panel could not be started"; failures=$((failures + 1)); continue; }
  target=""
  for m in "${mon_names[@]}"; do [ "$m" != "$mon_primary" ] && [ -z "$target" ] && target=$m; done
  areas=""
  for m in "${mon_names[@]}"; do
    read -r x y w h <<<"$(desk_workarea "$m")"
    [ "$m" = "$mon_primary" ] && star='*' || star=''
    areas+=" $star$m ${mon_geo[$m]// /,} at $(desk_scale "$m"), W ${w}x${h}+${x}+${y};"
  done
  echo "# $desk: $what;$areas"
  journey "$later" "$target" "$plugged" || true
  desk_close
done

# A run that checked nothing (a desktop name that is none of the table's) proves nothing.
[ "$rows" -gt 0 ] || { echo "FAIL: no desktop of the table ran (asked for: ${*:-all})"; failures=$((failures + 1)); }
echo "$failures failures"
[ "$failures" -eq 0 ]
