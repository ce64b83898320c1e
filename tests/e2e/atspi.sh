#!/usr/bin/env bash
# DaxRen as a screen reader meets it: the real program on Xvfb with openbox and the AT-SPI
# accessibility bus of a private D-Bus session, its accessible tree read by a separate process,
# the search and the viewer reached by key presses alone.
#   dbus-run-session -- atspi.sh DAXREN MAKE_SAMPLES DAXREN_SCAN
set -euo pipefail
daxren=$1
make_samples=$2
daxren_scan=$3
tree_tool="$(cd "$(dirname "$0")" && pwd)/atspi_tree.py"
for tool in Xvfb openbox xdotool /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)"; exit 1; }
done
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "run me inside dbus-run-session"; exit 1; }

source "$(dirname "$0")/lib.sh"
"$make_samples" --pictures 90 --seed 5 "$work/pics" >/dev/null
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
sleep 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

tree() { /usr/bin/python3 "$tree_tool" daxren >"$work/tree.txt" 2>&1 || true; }
# Until a line of the tree matches PATTERN, an extended regular expression (or, with -F, text).
wait_tree() {  # wait_tree PATTERN [-F]
  for _ in $(seq 40); do
    tree
    grep -q "${2:--E}" -- "$1" "$work/tree.txt" && return 0
    sleep 0.3
  done
  return 1
}
has() {  # has WHAT PATTERN
  if grep -Eq -- "$2" "$work/tree.txt"; then echo "ok: $1"; else fail "$1 (no line matching '$2')"; fi
}
keys() {  # keys KEY...: each pressed in turn, as a user types them
  for k in "$@"; do xdotool key "$k"; sleep 0.15; done
}
# Presses KEY until the focused control's line matches PATTERN, as a user tabs until they hear it.
key_to() {  # key_to KEY PATTERN
  for _ in $(seq 16); do
    tree
    grep -E -- "$2" "$work/tree.txt" | grep -q 'focused' && return 0
    keys "$1"
  done
  return 1
}

start_daxren
wait_tree '^ *push button\|Go!\|' || { fail "the splash is not on the bus"; cat "$work/tree.txt"; exit 1; }
has "the splash's name" '^ *(filler|frame|dialog|window)\|DaxRen\|'
has "the logo" '^ *image\|DaxRen logo\|'
has "the title" '^ *label\|Image Locater - Viewer\|'
has "the version" '^ *label\|Version 2\.0  Build 7\|'
has "Quit" '^ *push button\|Quit\|.*enabled'

splash=$(wait_window "" "$daxren_pid") || { fail "no splash window"; exit 1; }
click_twips "$splash" $((150 + 5775 + 532)) $((60 + 3240 + 232))  # Go!
main=$(wait_window "DaxRen - by Tolvane") || { fail "no main window"; exit 1; }
wait_tree '\|DaxRen - by Tolvane\|' || { fail "the main window is not on the bus"; head -5 "$work/tree.txt"; }
has "Prev disabled" '^ *push button\|<\|[^|]*\|showing\|'
has "Next disabled" '^ *push button\|>\|[^|]*\|showing\|'
has "the page slider" '^ *slider\|Page\|Page 1 of 2\|.*\|1$'
has "an empty slot" '^ *image\|Empty slot 1\|'

echo "== a search by the keys alone"
xdotool windowactivate --sync "$main" 2>/dev/null || true
key_to Tab '^ *push button\|-o-o-\|' || fail "Tab never reaches the search button"
keys space
scan=$(wait_window "DaxRen - Image Search") || { fail "no search dialog from the keys"; exit 1; }
xdotool windowactivate --sync "$scan" 2>/dev/null || true
key_to Tab '^ *check box\|bmp\|' && keys space || fail "Tab never reaches bmp"
key_to Tab '^ *check box\|jpg\|' && keys space || fail "Tab never reaches jpg"
key_to Tab '^ *tree[^|]*\|Folder\|' || fail "Tab never reaches the folder list"
for name in tmp "$base" pics; do
  xdotool type --delay 60 "$name"
  keys Return
  sleep 0.5
done
key_to shift+Tab '^ *push button\|Go\|' || { fail "Shift+Tab never reaches Go"; grep -E 'focused|push button|check box' "$work/tree.txt" | head -20; }
keys Return
wait_gone "$scan" || fail "the search dialog stays"
wait_still "$main" || true
expected=$("$daxren_scan" --types bmp,jpg "C:\\tmp\\$base\\pics")
count=$(echo "$expected" | tail -n 1 | cut -d' ' -f1)
first=$(echo "$expected" | head -n 1)
wait_tree "^ *label\|1 to $((count < 70 ? count : 70)) of $count\|" || { fail "no page label '1 to .. of $count'"; grep -E '^ *label' "$work/tree.txt" | head; }
has "the first slot named by its file" "^ *image\|$(basename "$(echo "$first" | tr '\\\\' /)")\|.*click to view"

echo "== the viewer from the keys"
xdotool windowactivate --sync "$main" 2>/dev/null || true
keys Right Return  # frame the first slot, open it
viewer=$(wait_window "DaxRen - $first") || { fail "no viewer from Enter"; exit 1; }
wait_tree "|DaxRen - $first|" -F && echo "ok: the viewer's name" || fail "the viewer is not on the bus as 'DaxRen - $first'"
has "viewer: < disabled at slot 0" '^ *push button\|<\|[^|]*\|showing\|'
has "viewer: > enabled" '^ *push button\|>\|[^|]*\|enabled,showing\|'
for b in Name Copy Move Delete ClpBd Close; do has "viewer: $b enabled" "^ *push button\|$b\|[^|]*\|enabled,showing\|"; done
keys Escape
wait_gone "$viewer" || fail "Esc left the viewer open"

echo "== a folder to open: daxren FOLDER, Go!, the search dialog reads the folder's drive path"
kill "$daxren_pid" 2>/dev/null || true
wait "$daxren_pid" 2>/dev/null || true
"$daxren" "$work/pics/Holidays" >"$work/daxren-folder.log" 2>&1 &
daxren_pid=$!
pids+=("$daxren_pid")
splash=$(wait_window "" "$daxren_pid") || { fail "no splash with a folder"; exit 1; }
click_twips "$splash" $((150 + 5775 + 532)) $((60 + 3240 + 232))  # Go!
wait_window "DaxRen - Image Search" >/dev/null || { fail "Go! opened no search dialog on the folder"; exit 1; }
path_label="|Path: C:\\tmp\\$base\\pics\\Holidays|"
wait_tree "$path_label" -F && echo "ok: the search dialog reads '${path_label//|/}'" ||
  fail "the search dialog does not read '${path_label//|/}': $(grep -E '^ *label\|Path' "$work/tree.txt" | head -n 1)"

kill "$daxren_pid" 2>/dev/null || true
echo "$failures failures"
[ "$failures" -eq 0 ]
