#!/usr/bin/env bash
# DaxRen as a user meets it: the real program in a real X window (Xvfb and the openbox window
# manager), driven only through the X server with clicks and keys at the places the windows'
# designs give, and checked by what a user would see or find on disk: window titles, outer
# geometry, pixels, files and the clipboard.
#   journeys.sh [--scale 2] DAXREN MAKE_SAMPLES DAXREN_SCAN SCREEN_PROFILE
# --scale 2: the same journeys on a 3840 x 2160 screen of a desktop set to twice the size, with
# what only such a screen shows checked too (sharp thumbnails; sizes in logical pixels).
set -euo pipefail
e2e_scale=1
if [ "${1:-}" = --scale ]; then
  e2e_scale=$2
  shift 2
fi
case $e2e_scale in 1 | 2) ;; *) echo "journeys.sh: --scale is 1 or 2"; exit 2 ;; esac
s=$e2e_scale  # device pixels to a logical pixel
daxren=$1
make_samples=$2
daxren_scan=$3
screen_profile=$4  # daxren-screen-profile
for tool in Xvfb openbox xdotool xwininfo xprop xclip convert compare; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)"; exit 1; }
done

source "$(dirname "$0")/lib.sh"
# As in a Wayland session that offers X too, with no platform chosen: DaxRen must run on X
# (through XWayland there) by itself, and every placement below must hold.
unset QT_QPA_PLATFORM
export WAYLAND_DISPLAY=wayland-daxren-absent
"$make_samples" --pictures 100 --seed 11 "$work/pics" >/dev/null
mkdir "$work/pics/Family/2019/copies"

echo "== 7. a space on the splash ends the program"
start_daxren
splash=$(wait_window "" "$daxren_pid") || { fail "no splash"; exit 1; }
xdotool windowactivate --sync "$splash" 2>/dev/null || true
# The key press ends the program, so its release may find no window: that is no failure.
xdotool key space 2>/dev/null || true
for _ in $(seq 50); do running "$daxren_pid" || break; sleep 0.1; done
running "$daxren_pid" && fail "the program still runs after a space on the splash" || echo "ok: the program ended"

echo "== 1. splash, Go!, the main window at 70 % of the work area, an empty wall"
start_daxren
splash=$(wait_window "" "$daxren_pid") || { fail "no splash"; exit 1; }
click_twips "$splash" $((150 + 5775 + 532)) $((60 + 3240 + 232))  # Go!
main=$(wait_window "DaxRen - by Tolvane") || { fail "no main window"; exit 1; }
wait_settled "$main" || fail "the main window never settles"
read -r wx wy ww wh <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')"
read -r ox oy ow oh <<<"$(outer_geometry "$main")"
# The design's sizes are logical: X's device pixels over the scale (the work area too).
near "main window width (logical px)" $((ww / s * 7 / 10)) $((ow / s)) 2
near "main window height (logical px)" $((wh / s * 7 / 10)) $((oh / s)) 2
near "main window left (logical px)" $((ww / s * 15 / 100)) $((ox / s)) 2
near "main window top (logical px)" $((wh / s * 15 / 100)) $((oy / s)) 2
if [ "$s" = 2 ]; then  # the same window as on a 1920 x 1080 screen, twice as many pixels
  near "main window outer width (device px)" $((2 * 1344)) "$ow" 4
  near "main window outer height (device px)" $((2 * 756)) "$oh" 4
  near "main window left (device px)" $((2 * 288)) "$ox" 4
  near "main window top (device px)" $((2 * 162)) "$oy" 4
fi
read -r _ _ cw ch <<<"$(client_geometry "$main")"
H=$((s * ((ch / s + 12) / 25)))  # the toolbar's height: a 25th of the client, as the layout rounds it
shot "$main" empty
wall="$((cw - 4))x$((ch - H - 8))+2+$((H + 4))"
[ "$(colours empty "$wall")" -lt 12 ] && echo "ok: the wall is empty" || fail "the empty wall shows $(colours empty "$wall") colours"

echo "== 2. search: reach the sample folder with the keys, tick jpg and bmp, Go"
expected=$("$daxren_scan" --types bmp,jpg "C:\\tmp\\$base\\pics")
count=$(echo "$expected" | tail -n 1 | cut -d' ' -f1)
first=$(echo "$expected" | head -n 1)
click_px "$main" $((cw / 22)) $((H / 2))  # -o-o-
scan=$(wait_window "DaxRen - Image Search") || { fail "no search dialog"; exit 1; }
wait_settled "$scan" || true
read -r sx sy sw sh <<<"$(outer_geometry "$scan")"
near "search dialog centred across the main window" $((ox + ow / 2)) $((sx + sw / 2)) $((2 * s))
near "search dialog centred down the main window" $((oy + oh / 2)) $((sy + sh / 2)) $((2 * s))
# Into the folder list, with the dialog active so that the keys reach it; each name is found
# by type-ahead and opened with Enter, which changes what the list shows.
xdotool windowactivate --sync "$scan" 2>/dev/null || true
click_twips "$scan" 1200 780
for name in tmp "$base" pics; do
  open_folder "$scan" "$name" || fail "could not open $name in the folder list"
done
read -r _ _ sw _ <<<"$(outer_geometry "$scan")"
for i in 0 3; do  # bmp and jpg, where the activation spread the boxes
  click_twips "$scan" $((120 + (sw * 15 / s - 120) * i / 7 + 400)) 150
done
click_twips "$scan" $((5640 + 426)) $((360 + 186))  # Go
wait_gone "$scan" || fail "the search dialog stays"
wait_still "$main" || fail "the wall never settles"
shot "$main" page1
[ "$(colours page1 "$wall")" -gt 200 ] && echo "ok: the wall shows pictures" || fail "the wall shows $(colours page1 "$wall") colours"

rmse() {
  convert "$work/$1.png" -crop "$wall" +repage "$work/$1-wall.png"
  { compare -metric RMSE "$work/$1-wall.png" "$work/$2.png" null: 2>&1 || true; } | sed 's/.*(\(.*\))/\1/'
}
# Until window ID no longer looks as the picture NAME shows it: the change has been painted.
wait_changed() {
  for _ in $(seq 30); do
    import -window "$1" "$work/changed.png"
    [ "$(compare -metric AE "$work/$2.png" "$work/changed.png" null: 2>&1 || true)" != 0 ] && return 0
    sleep 0.2
  done
  return 1
}

echo "== 2b. a colour profile published for the screen: the wall is painted in its colours"
adobe=/usr/share/color/icc/colord/AdobeRGB1998.icc
srgb=/usr/share/color/icc/colord/sRGB.icc
"$screen_profile" "$adobe"
wait_changed "$main" page1 || fail "the wall is not painted again for the screen's profile"
wait_still "$main" || fail "the wall never settles in the screen's colours"
shot "$main" page1-adobe
# The same page as a colour-managed program would draw it: each pixel from sRGB to the screen's
# profile. The window's own greys are not pictures and stay, which costs a little of the match.
convert "$work/page1.png" -crop "$wall" +repage -profile "$srgb" -profile "$adobe" "$work/page1-expected.png"
shown=$(rmse page1-adobe page1-expected)
raw=$(rmse page1 page1-expected)
awk -v a="$shown" -v b="$raw" 'BEGIN {exit !(b > 0.01 && a < b / 4)}' &&
  echo "ok: the wall in the screen's colours (off by $shown against $raw drawn raw)" ||
  fail "the wall is not in the screen's colours: off by $shown, drawn raw $raw"
"$screen_profile" --remove
wait_changed "$main" page1-adobe || fail "the wall is not painted again without the screen's profile"
wait_still "$main" || true
shot "$main" page1-again
check "the profile taken away: the wall as before" 0 "$(compare -metric AE "$work/page1.png" "$work/page1-again.png" null: 2>&1 || true)"

echo "== 4. the viewer: the list's first picture, at the work area's corner, sized to it"
click_px "$main" 8 $((H + 10))
viewer=$(wait_window "DaxRen - $first") || {
  fail "no viewer on '$first'"
  import -window root "$work/../dxe2e-debug.png" || true
  xdotool search --onlyvisible --name DaxRen getwindowname %@ || true
  exit 1
}
wait_settled "$viewer" || fail "the viewer never settles"
check "viewer title" "DaxRen - $first" "$(title "$viewer")"
read -r vx vy vw vh <<<"$(outer_geometry "$viewer")"
# In logical pixels: a frame of one device pixel is half a logical one, which Qt rounds.
check "viewer at the work area's corner (logical px)" "$((wx / s)) $((wy / s))" "$((vx / s)) $((vy / s))"
if [ "$((wx / s)) $((wy / s))" != "$((vx / s)) $((vy / s))" ]; then  # what the window system says, for the log
  xwininfo -id "$viewer" | sed -n '3,12p'
  xprop -id "$viewer" _NET_FRAME_EXTENTS WM_NORMAL_HINTS _NET_WM_STATE
  import -window root "$work/../dxe2e-viewer.png" || true
fi
host=$(echo "$first" | sed 's/^C://; s/\\/\//g')
# The file on disk is found case-insensitively, as the program finds it.
file=$(find "$work/pics" -ipath "*${host#/tmp/$base/pics}" | head -n 1)
read -r pw ph <<<"$(identify -format '%w %h' "$file")"
read -r _ _ vcw vch <<<"$(client_geometry "$viewer")"
# The picture's pixels are logical ones: a scale-2 desktop shows it twice as large.
near "viewer width: the picture or the button row (logical px)" $((pw > 313 ? pw : 313)) $((vw / s)) 2
near "viewer client height: buttons, picture and band (logical px)" $((17 + ph + 18)) $((vch / s)) 2

echo "== 6. the clipboard holds the picture"
click_twips "$viewer" $((3960 + 307)) 126  # ClpBd
sleep 0.5
xclip -selection clipboard -t image/png -o >"$work/clip.png" 2>/dev/null || true
check "clipboard picture size" "$pw $ph" "$(identify -format '%w %h' "$work/clip.png" 2>/dev/null || echo none)"

echo "== 5. file commands: Delete with No and Yes, Copy, Move, Name"
xdotool windowactivate --sync "$viewer" 2>/dev/null || true
xdotool key Delete  # the key asks as the button does
del=$(wait_window "DaxRen - Image Delete") && echo "ok: Delete asks" || fail "the Delete key asks nothing"
click_twips "$del" $((1440 + 607)) $((600 + 187))  # No
wait_gone "$del" || true
click_twips "$viewer" $((3360 + 307)) 126  # Delete
del=$(wait_window "DaxRen - Image Delete") || fail "no delete confirmation"
click_twips "$del" $((1440 + 607)) $((600 + 187))  # No
wait_gone "$del" || true
[ -f "$file" ] && echo "ok: No keeps the file" || fail "No deleted $file"
check "viewer still on the picture" "DaxRen - $first" "$(title "$viewer")"
click_twips "$viewer" $((2160 + 307)) 126  # Copy
copy=$(wait_window "DaxRen - Image Copy") || fail "no copy dialog"
xdotool windowactivate --sync "$copy" 2>/dev/null || true
click_twips "$copy" 1200 1500  # into the folder list, then to the subfolder by its name
open_folder "$copy" copies || fail "could not open copies in the folder list"
click_twips "$copy" $((2640 + 322)) $((120 + 186))  # OK
wait_gone "$copy" || true
copied="$(dirname "$file")/copies/$(basename "$file")"
[ -f "$file" ] && [ -f "$copied" ] && cmp -s "$file" "$copied" && echo "ok: copied, at both places" || fail "copy: $copied"
click_twips "$viewer" $((3360 + 307)) 126  # Delete
del=$(wait_window "DaxRen - Image Delete") || fail "no delete confirmation"
click_twips "$del" $((120 + 607)) $((600 + 187))  # Yes
wait_gone "$del" || true
sleep 0.5
[ ! -e "$file" ] && echo "ok: Yes deleted the file" || fail "Yes left $file"
second=$(echo "$expected" | sed -n 2p)
check "the viewer went on to the next picture" "DaxRen - $second" "$(title "$viewer")"
file2=$(find "$work/pics" -ipath "*$(echo "$second" | sed "s/^C:\\\\TMP\\\\[^\\\\]*\\\\PICS//; s/\\\\/\//g")" | head -n 1)
click_twips "$viewer" $((2760 + 307)) 126  # Move, opening in the last folder
move=$(wait_window "DaxRen - Image Move") || fail "no move dialog"
click_twips "$move" $((2640 + 322)) $((120 + 186))  # OK
wait_gone "$move" || true
sleep 0.5
moved="$(dirname "$file2")/copies/$(basename "$file2")"
[ ! -e "$file2" ] && [ -f "$moved" ] && echo "ok: moved into the last folder" || fail "move: $file2 -> $moved"
third=$(echo "$expected" | sed -n 3p)
check "the viewer went on after the move" "DaxRen - $third" "$(title "$viewer")"
file3=$(find "$work/pics" -ipath "*$(echo "$third" | sed "s/^C:\\\\TMP\\\\[^\\\\]*\\\\PICS//; s/\\\\/\//g")" | head -n 1)
click_twips "$viewer" $((1560 + 307)) 126  # Name
name=$(wait_window "DaxRen - Displaying ...") || fail "no name window"
newname="C:\\TMP\\$base\\PICS\\RENAMED.BMP"
xdotool windowactivate --sync "$name" 2>/dev/null || true
xdotool key ctrl+a
xdotool type --delay 20 "$newname"
click_twips "$name" $((120 + 847)) $((1320 + 187))  # Rename
wait_gone "$name" || fail "the name window stays"
[ ! -e "$file3" ] && [ -f "$work/pics/RENAMED.BMP" ] && echo "ok: renamed on disk" || fail "rename: $file3"
click_twips "$viewer" 307 126  # Close
wait_gone "$viewer" || fail "the viewer stays"

echo "== 3. paging: '>' shows another page, '<' the first one again"
# How many pixels two screenshots differ in, as a whole number (compare may write 2.99e+06).
pixels_differing() {
  { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true; } | awk '{printf "%.0f", $1}'
}

# search_folder FOLDER LOG WITH ON: DaxRen started on FOLDER (its output in daxren-LOG.log), Go!
# on the splash, and bmp and jpg searched in the dialog that Go! opens on the folder by itself
# (no click on the search button); returns when the wall has settled. WITH and ON name the run
# in the failures. Sets daxren_pid, main and scan.
search_folder() {
  "$daxren" "$1" >"$work/daxren-$2.log" 2>&1 &
  daxren_pid=$!
  pids+=("$daxren_pid")
  local splash sw i
  splash=$(wait_window "" "$daxren_pid") || { fail "no splash $3"; exit 1; }
  click_twips "$splash" $((150 + 5775 + 532)) $((60 + 3240 + 232))  # Go!
  main=$(wait_window "DaxRen - by Tolvane") || { fail "no main window $3"; exit 1; }
  scan=$(wait_window "DaxRen - Image Search") || { fail "Go! opened no search dialog $4"; exit 1; }
  read -r _ _ sw _ <<<"$(outer_geometry "$scan")"
  for i in 0 3; do  # bmp and jpg
    click_twips "$scan" $((120 + (sw * 15 / s - 120) * i / 7 + 400)) 150
  done
  click_twips "$scan" $((5640 + 426)) $((360 + 186))  # Go, on the folder as it opened
  wait_gone "$scan" || fail "the search dialog stays"
  wait_still "$main" || fail "the wall never settles"
}
wait_still "$main" || true
shot "$main" before
# The toolbar from the layout: W = a 11th of the width; AR at W + 50 twips, AR and TN 0.7 W
# wide, then "<" (W / 3), the slider (5 W) and ">" (W / 3).
W=$((cw / 11))
prev_x=$((W * 24 / 10 + 3 * s + W / 6))
next_x=$((prev_x + W / 3 + 5 * W))
click_px "$main" "$next_x" $((H / 2))
wait_still "$main" || true
shot "$main" page2
click_px "$main" "$prev_x" $((H / 2))
wait_still "$main" || true
shot "$main" back
diff_next=$(pixels_differing before page2)
[ "$diff_next" -gt $((20000 * s * s)) ] && echo "ok: '>' shows another page" || fail "'>' changed little ($diff_next)"
diff_back=$(pixels_differing before back)
[ "$diff_back" -lt $((2000 * s * s)) ] && echo "ok: '<' shows the first page again" || fail "'<' shows another wall ($diff_back)"
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key Next  # PgDn, as ">"
wait_still "$main" || true
shot "$main" keyed
diff_key=$(pixels_differing page2 keyed)
[ "$diff_key" -lt $((2000 * s * s)) ] && echo "ok: PgDn shows the second page" || fail "PgDn shows another wall ($diff_key)"
xdotool key Home
wait_still "$main" || true
shot "$main" home
diff_home=$(pixels_differing before home)
[ "$diff_home" -lt $((2000 * s * s)) ] && echo "ok: Home shows the first page" || fail "Home shows another wall ($diff_home)"
[ "$count" -gt 70 ] || fail "the sample tree has only $count pictures of these types"

echo "== 8. a folder to open: daxren FOLDER, Go!, the search dialog on it by itself, Go finds its pictures"
kill "$daxren_pid" 2>/dev/null || true
wait "$daxren_pid" 2>/dev/null || true
folder_expected=$("$daxren_scan" --types bmp,jpg "C:\\tmp\\$base\\pics\\Holidays")
folder_first=$(echo "$folder_expected" | head -n 1)
search_folder "$work/pics/Holidays" folder "with a folder" "on the folder"
click_px "$main" 8 $((H + 10))
viewer=$(wait_window "DaxRen - $folder_first") || fail "the first picture is not the folder's first, '$folder_first'"
[ -n "$viewer" ] && check "the folder's first picture in the viewer" "DaxRen - $folder_first" "$(title "$viewer")"

echo "== 9. a folder whose listing hangs for 5 s: Stop in the real window answers at once"
kill "$daxren_pid" 2>/dev/null || true
wait "$daxren_pid" 2>/dev/null || true
testfs=$(dirname "$daxren_scan")/daxren-testfs
hung=$(mktemp -d /tmp/dxhung.XXXXXX)  # outside $work: its clean-up must not walk into the mount
skip=""
testfs_pid=""
if [ ! -x "$testfs" ]; then skip="daxren-testfs is not built (it needs libfuse3-dev)"
elif [ ! -c /dev/fuse ]; then skip="no /dev/fuse"
elif ! command -v fusermount3 >/dev/null; then skip="no fusermount3"
fi
if [ -z "$skip" ]; then
  mkdir -p "$hung/backing/a" "$hung/backing/stuck" "$hung/backing/z" "$hung/mnt"
  find "$work/pics" -name '*.jpg' | head -n 3 | xargs -I{} cp {} "$hung/backing/a/"
  find "$work/pics" -name '*.jpg' | head -n 1 | xargs -I{} cp {} "$hung/backing/stuck/"
  find "$work/pics" -name '*.jpg' | head -n 1 | xargs -I{} cp {} "$hung/backing/z/"
  "$testfs" "$hung/backing" "$hung/mnt" --hang stuck --hang-seconds 5 >"$hung/driver.log" 2>&1 &
  testfs_pid=$!
  pids+=("$testfs_pid")
  for _ in $(seq 50); do mountpoint -q "$hung/mnt" && break; sleep 0.1; done
  mountpoint -q "$hung/mnt" || skip="cannot mount daxren-testfs: $(tail -n 1 "$hung/driver.log")"
fi
if [ -n "$skip" ]; then
  echo "skipped: $skip"
else
  "$daxren" "$hung/mnt" >"$work/daxren-hung.log" 2>&1 &
  daxren_pid=$!
  pids+=("$daxren_pid")
  splash=$(wait_window "" "$daxren_pid") || fail "no splash on the mount"
  [ -n "$splash" ] && click_twips "$splash" $((150 + 5775 + 532)) $((60 + 3240 + 232))  # Go!
  scan=$(wait_window "DaxRen - Image Search") || fail "Go! opened no search dialog on the mount"
  if [ -n "$scan" ]; then
    read -r _ _ sw _ <<<"$(outer_geometry "$scan")"
    click_twips "$scan" $((120 + (sw * 15 / s - 120) * 3 / 7 + 400)) 150  # jpg
    click_twips "$scan" $((5640 + 426)) $((360 + 186))              # Go
    sleep 1                                                          # the walk waits at "stuck" by now
    pressed=$(date +%s.%N)
    click_twips "$scan" $((5640 + 426)) $((360 + 186))  # Stop
    if wait_gone "$scan"; then
      took=$(awk -v a="$pressed" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
      awk -v t="$took" 'BEGIN {exit !(t <= 1.5)}' && echo "ok: Stop answered in $took s while the listing hung" ||
        fail "Stop took $took s while a listing hung"
    else
      fail "the search dialog stays after Stop"
    fi
    sleep 5  # the listing ends now; the reader left behind returns into nothing
    running "$daxren_pid" && echo "ok: the program runs on after the hung listing ended" ||
      fail "the program ended after the hung listing returned"
  fi
  kill "$daxren_pid" 2>/dev/null || true
  wait "$daxren_pid" 2>/dev/null || true
  fusermount3 -u "$hung/mnt" 2>/dev/null || fusermount3 -u -z "$hung/mnt" 2>/dev/null || true
fi
[ -n "$testfs_pid" ] && { kill "$testfs_pid" 2>/dev/null || true; wait "$testfs_pid" 2>/dev/null || true; }
rm -rf "$hung"

echo "== 10. fine detail on the wall, and a picture larger than the screen in the viewer"
# NOISE.BMP: one-pixel black and white noise, about the size of the largest thumbnail in device
# pixels, so that a thumbnail decoded at that size keeps its detail and one decoded at the
# logical size and enlarged on the screen loses it. WIDE.JPG: larger than the screen either way.
mkdir "$work/large"
convert -seed 7 -size 400x300 xc: +noise Random -colorspace Gray -threshold 50% -type TrueColor \
  "BMP3:$work/large/NOISE.BMP"
convert -size 4400x2600 gradient:navy-orange -quality 85 "$work/large/WIDE.JPG"
large_expected=$("$daxren_scan" --types bmp,jpg "C:\\tmp\\$base\\large")
search_folder "$work/large" large "on the large pictures" "on the large pictures"
read -r _ _ cw ch <<<"$(client_geometry "$main")"
H=$((s * ((ch / s + 12) / 25)))
if [ "$s" -gt 1 ]; then
  # Sharpness as the mean step between neighbouring pixels across a patch of the first slot
  # (NOISE.BMP, drawn into its cell keeping its shape), against the same patch of the picture
  # scaled straight to the slot's device size and of it scaled to the logical size and then
  # enlarged: the thumbnail must be the nearer to the first.
  shot "$main" noise
  dw=$((cw / 10 - 2 * s)) dh=$((cw / 10 * 3 / 4 - 2 * s))
  patch="$((dw * 6 / 10))x$((dh * 6 / 10))"
  sharpness() {  # sharpness PICTURE CROP_OFFSET
    convert "$1" -colorspace Gray -crop "$patch+$2" +repage \( +clone -roll +1+0 \) \
      -compose Difference -composite -gravity West -chop 1x0 -format '%[fx:mean]' info:
  }
  convert "$work/large/NOISE.BMP" -resize "${dw}x${dh}!" "$work/noise-device.png"
  convert "$work/large/NOISE.BMP" -resize "$((dw / s))x$((dh / s))!" -resize "${dw}x${dh}!" "$work/noise-logical.png"
  on_wall=$(sharpness "$work/noise.png" "$((6 * s))+$((H + 6 * s))")
  at_device=$(sharpness "$work/noise-device.png" "$((5 * s))+$((5 * s))")
  enlarged=$(sharpness "$work/noise-logical.png" "$((5 * s))+$((5 * s))")
  awk -v w="$on_wall" -v d="$at_device" -v l="$enlarged" 'BEGIN {exit !(w > (d + l) / 2)}' &&
    echo "ok: the thumbnail is decoded at device pixels (sharpness $on_wall; device size $at_device, enlarged $enlarged)" ||
    fail "the thumbnail looks enlarged from the logical size (sharpness $on_wall; device size $at_device, enlarged $enlarged)"
fi
wide=$(echo "$large_expected" | sed -n 2p)
click_px "$main" $((cw / 10 + 8 * s)) $((H + 10 * s))  # the second slot
viewer=$(wait_window "DaxRen - $wide") || fail "no viewer on '$wide'"
if [ -n "$viewer" ]; then
  wait_settled "$viewer" || fail "the viewer never settles"
  read -r vx vy vw vh <<<"$(outer_geometry "$viewer")"
  [ "$vx" -ge "$wx" ] && [ "$vy" -ge "$wy" ] && [ $((vx + vw)) -le $((wx + ww)) ] && [ $((vy + vh)) -le $((wy + wh)) ] &&
    echo "ok: the viewer lies within the work area ($vw x $vh at $vx,$vy)" ||
    fail "the viewer reaches past the work area $ww x $wh at $wx,$wy: $vw x $vh at $vx,$vy"
  # Held to the work area, not shown small: it spans the screen's width and most of its height.
  near "viewer on a picture wider than the screen: as wide as the work area" "$ww" "$vw" $((2 * s))
  [ "$vh" -ge $((wh * 9 / 10)) ] && echo "ok: the viewer is as high as the work area allows ($vh)" ||
    fail "the viewer on a picture higher than the screen is $vh high of $wh"
  shot "$viewer" wide
fi

echo "$failures failures"
[ "$failures" -eq 0 ]
