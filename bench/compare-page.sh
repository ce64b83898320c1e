#!/usr/bin/env bash
# Times one page load of DaxRen's wall (70 JPEG photos of 4000 x 3000, decoded into their slots)
# against djpeg decoding the same files at 1/8 scale on every core and feh drawing an index sheet
# of them, alternating the tools run by run, and prints the medians and DaxRen's peak memory.
# Two more corpora of the same pictures are timed the same way against djpeg: as a camera stores
# them (a 160 x 120 preview in the EXIF block) and progressive (jpegtran -progressive). For those
# DaxRen's page load shows quick first looks, so it prints both the page load ("shown") and the
# time until the last exact picture was swapped in ("exact"). vipsthumbnail (libvips's
# thumbnailer) makes thumbnails of the first corpus on every core as another anchor. Then a page
# flip: ">" after the first page has been complete and idle for two seconds, until every slot of
# the second page is filled, with the second page prepared meanwhile. Then the desktop's
# thumbnail cache: a first visit that fills it, a page taken from it, and what that page reads,
# at scale 1 and 2. Then the same page on a daxren-testfs mount whose first file stops answering
# past its first 64 KB: the seconds until every other slot is shown, and the seconds quitting
# takes then (skipped where nothing can be mounted). And the first corpus with Adobe RGB's profile
# embedded in every photo, against djpeg on those files: what drawing them in their colours costs.
# Usage: bench/compare-page.sh [RUNS]   (after a build; the pictures are cached under build/)
# BENCH_PAGE=path overrides the bench_page program (default build/bench/bench_page).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
runs=${1:-5}
dir=build/bench-page
pics=$dir/pics
bench=${BENCH_PAGE:-build/bench/bench_page}
[ -x "$bench" ] || { echo "build first (./test.sh or cmake --build build --target bench_page): no $bench"; exit 1; }
for tool in convert djpeg jpegtran exiftool vipsthumbnail; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/deps.sh installs it"; exit 1; }
done

# Plasma fractals: seeded, so every machine times the same bytes, and as busy as a photograph,
# so the entropy decoding costs what it costs on real pictures (about 3 MB a file). Colour is
# subsampled 2 x 2 as cameras store it (ImageMagick would keep full colour at quality 90).
if [ ! -f "$dir/.done-420" ]; then
  rm -rf "$pics"
  mkdir -p "$pics"
  echo "making 70 pictures of 4000 x 3000 in $pics (once) ..."
  for i in $(seq 70); do
    convert -seed "$i" -size 4000x3000 plasma: -sampling-factor 2x2 -quality 90 "$pics/$(printf 'P%03d.JPG' "$i")"
  done
  touch "$dir/.done-420"
fi

# The camera corpus: each picture with a 160 x 120 preview, embedded by exiftool in one run.
camera=$dir/camera
if [ ! -f "$dir/.done-camera" ]; then
  rm -rf "$camera" "$dir/previews"
  mkdir -p "$camera" "$dir/previews"
  echo "making 70 camera-like pictures with previews in $camera (once) ..."
  for f in "$pics"/P*.JPG; do
    b=$(basename "$f")
    convert -define jpeg:size=320x240 "$f" -resize '160x120!' -quality 85 -strip "$dir/previews/$b"
    cp "$f" "$camera/$b"
  done
  exiftool -q -overwrite_original -Make=DaxRenBench -Orientation#=1 "-ThumbnailImage<=$dir/previews/%f.%e" "$camera"
  touch "$dir/.done-camera"
fi
# The progressive corpus: the same pictures, their scans made progressive without loss.
progressive=$dir/progressive
if [ ! -f "$dir/.done-progressive" ]; then
  rm -rf "$progressive"
  mkdir -p "$progressive"
  echo "making 70 progressive pictures in $progressive (once) ..."
  for f in "$pics"/P*.JPG; do jpegtran -progressive -outfile "$progressive/$(basename "$f")" "$f"; done
  touch "$dir/.done-progressive"
fi

# The Adobe RGB corpus: the first corpus's pictures with the profile embedded (colord-data's).
adobe=$dir/adobe
profile=/usr/share/color/icc/colord/AdobeRGB1998.icc
[ -f "$profile" ] || { echo "$profile is missing: scripts/deps.sh installs colord-data"; exit 1; }
if [ ! -f "$dir/.done-adobe" ]; then
  rm -rf "$adobe"
  mkdir -p "$adobe"
  cp "$pics"/P*.JPG "$adobe/"
  exiftool -q -overwrite_original "-ICC_Profile<=$profile" "$adobe"
  touch "$dir/.done-adobe"
fi

# feh is an optional peer, installed the way scripts/deps.sh installs the build's packages.
if ! command -v feh >/dev/null; then
  echo "Installing: feh"
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends feh; } \
    >/dev/null 2>&1 || echo "could not install feh; it is left out"
fi
feh=$(command -v feh || true)

# The desktop's thumbnail cache of every run is one of the bench's own. The comparisons with the
# other tools run without it, as DaxRen ran before it had one; the cache's own lines turn it on.
cache=$PWD/$dir/xdg-cache
export XDG_CACHE_HOME=$cache
export DAXREN_NO_THUMBNAIL_CACHE=1
# At scale 2 the screen is 3840 x 2160 at twice the density, where a maximised cell is 384 device
# pixels wide.
at_scale() {  # at_scale SCALE COMMAND...
  local scale=$1
  shift
  if [ "$scale" = 2 ]; then
    QT_QPA_PLATFORM="offscreen:configfile=$PWD/bench/offscreen-scale2.json" "$@"
  else
    "$@"
  fi
}
with_cache() {  # with_cache SCALE COMMAND...
  at_scale "$1" env -u DAXREN_NO_THUMBNAIL_CACHE "${@:2}"
}

log=$dir/bench_page.log
t_daxren=(); t_process=(); rss=(); t_djpeg=(); t_feh=()
t_cam_shown=(); t_cam_exact=(); t_cam_djpeg=(); t_prog_shown=(); t_prog_exact=(); t_prog_djpeg=()
t_vips=(); t_flip=(); flip_rss=(); t_adobe=(); t_adobe_djpeg=()
# The page load as DaxRen times it (start-up of the program left out), the whole process, and
# the process's peak resident memory. A page with a missing picture stops the comparison.
run_bench_page() {  # run_bench_page FOLDER: leaves the figures in $log
  "$bench" "$PWD/$1" >/dev/null 2>"$log" || { cat "$log"; echo "bench_page failed on $1"; exit 1; }
}
run_daxren() {
  local s
  s=$(now)
  run_bench_page "$pics"
  t_process+=("$(since "$s")")
  t_daxren+=("$(awk '/^page load/ {print $3}' "$log")")
  rss+=("$(awk '/^peak RSS/ {print $3}' "$log")")
}
run_quick() {  # run_quick FOLDER SHOWN EXACT: a corpus whose pictures get quick first looks
  local -n shown=$2 exact=$3
  run_bench_page "$1"
  local quick
  quick=$(awk '/^quick/ {print $2}' "$log")
  [ "$quick" = 70 ] || { echo "only $quick of 70 slots of $1 showed a quick look first"; exit 1; }
  shown+=("$(awk '/^page load/ {print $3}' "$log")")
  exact+=("$(awk '/^exact/ {print $2}' "$log")")
}
run_flip() {
  "$bench" --flip "$PWD/$pics" >/dev/null 2>"$log" || { cat "$log"; echo "bench_page --flip failed"; exit 1; }
  # A busy machine may not finish preparing in two seconds; the flip then decodes the rest.
  [ "$(awk '/^flip prepared/ {print $3}' "$log")" = yes ] || echo "note: the second page was not all prepared after two seconds"
  t_flip+=("$(awk '/^page flip/ {print $3}' "$log")")
  flip_rss+=("$(awk '/^peak RSS/ {print $3}' "$log")")
}
# The cache: a first visit (an empty cache, which the page fills in the background) and the next
# run (every thumbnail cached), at scale 1 and, on the same screen made twice as dense, at scale 2.
# Each first visit follows a page without the cache at the same scale: a few per cent is what the
# first visit may cost, and pairs taken minutes apart differ by more than that on a shared machine.
t_first=(); t_first_settled=(); t_cached=(); t_first2=(); t_first2_settled=(); t_cached2=()
t_plain=(); t_plain2=()
run_plain() {  # run_plain PAGE [SCALE]: the page without the cache
  local -n page=$1
  at_scale "${2:-1}" "$bench" "$PWD/$pics" >/dev/null 2>"$log" ||
    { cat "$log"; echo "bench_page failed without the cache"; exit 1; }
  page+=("$(awk '/^page load/ {print $3}' "$log")")
}
run_first_visit() {  # run_first_visit PAGE SETTLED [SCALE]
  local -n page=$1 settled=$2
  rm -rf "$cache/thumbnails"
  with_cache "${3:-1}" "$bench" "$PWD/$pics" >/dev/null 2>"$log" ||
    { cat "$log"; echo "bench_page failed on a first visit"; exit 1; }
  [ "$(awk '/^originals decoded/ {print $3}' "$log")" = 70 ] || { cat "$log"; echo "a first visit did not decode 70 pictures"; exit 1; }
  page+=("$(awk '/^page load/ {print $3}' "$log")")
  settled+=("$(awk '/^settled/ {print $2}' "$log")")
}
run_cached() {  # run_cached PAGE [SCALE]: after run_first_visit
  local -n page=$1
  with_cache "${2:-1}" "$bench" "$PWD/$pics" >/dev/null 2>"$log" ||
    { cat "$log"; echo "bench_page failed on a cached page"; exit 1; }
  [ "$(awk '/^originals decoded/ {print $3}' "$log")" = 0 ] || { cat "$log"; echo "a cached page decoded pictures"; exit 1; }
  page+=("$(awk '/^page load/ {print $3}' "$log")")
}
vips_out=$dir/vips
run_vips() {
  mkdir -p "$vips_out"
  printf '%s\n' "$pics"/P*.JPG | xargs -P"$(nproc)" -n 10 vipsthumbnail --size 160x120 -o "$PWD/$vips_out/%s.jpg"
}
run_djpeg_on() { printf '%s\n' "$1"/P*.JPG | xargs -P"$(nproc)" -n1 djpeg -scale 1/8 -outfile /dev/null; }
run_djpeg() { run_djpeg_on "$pics"; }
run_feh() { "$feh" --index --output-only "$dir/feh-index.png" --thumb-width 160 --thumb-height 120 "$pics" >/dev/null; }

# One untimed round checks every tool's result and brings the files into the page cache for all.
run_daxren
run_djpeg
run_vips
[ "$(find "$vips_out" -name '*.jpg' | wc -l)" -ge 70 ] || { echo "vipsthumbnail made no thumbnails"; exit 1; }
run_flip
run_first_visit t_first t_first_settled
run_cached t_cached
run_first_visit t_first2 t_first2_settled 2
run_cached t_cached2 2
run_quick "$camera" t_cam_shown t_cam_exact
run_djpeg_on "$camera"
run_quick "$progressive" t_prog_shown t_prog_exact
run_djpeg_on "$progressive"
if [ -n "$feh" ]; then
  rm -f "$dir/feh-index.png"
  run_feh
  [ -s "$dir/feh-index.png" ] || { echo "feh wrote no index sheet"; exit 1; }
fi
t_daxren=(); t_process=(); rss=(); t_cam_shown=(); t_cam_exact=(); t_prog_shown=(); t_prog_exact=()
t_flip=(); flip_rss=()
t_first=(); t_first_settled=(); t_cached=(); t_first2=(); t_first2_settled=(); t_cached2=()
t_plain=(); t_plain2=()

# The walls themselves: once the exact pictures are in, the camera and progressive pages must
# look exactly like the first corpus's page (the same pictures, stored otherwise).
for c in pics camera progressive; do
  "$bench" "$PWD/$dir/$c" "$dir/wall-$c-shown.png" "$dir/wall-$c.png" >/dev/null 2>"$log" ||
    { cat "$log"; exit 1; }
done
for c in camera progressive; do
  diff_px=$(compare -metric AE "$dir/wall-pics.png" "$dir/wall-$c.png" null: 2>&1 || true)
  echo "wall ($c) once exact: $diff_px pixels differ from the first corpus's wall ($dir/wall-$c.png)"
done

for _ in $(seq "$runs"); do
  run_daxren
  timed t_djpeg run_djpeg
  timed t_vips run_vips
  run_flip
  for _ in 1 2; do
    run_plain t_plain
    run_first_visit t_first t_first_settled
    run_cached t_cached
    run_plain t_plain2 2
    run_first_visit t_first2 t_first2_settled 2
    run_cached t_cached2 2
  done
  if [ -n "$feh" ]; then timed t_feh run_feh; fi
  run_quick "$camera" t_cam_shown t_cam_exact
  timed t_cam_djpeg run_djpeg_on "$camera"
  run_quick "$progressive" t_prog_shown t_prog_exact
  timed t_prog_djpeg run_djpeg_on "$progressive"
  run_bench_page "$adobe"
  t_adobe+=("$(awk '/^page load/ {print $3}' "$log")")
  timed t_adobe_djpeg run_djpeg_on "$adobe"
done

m_daxren=$(printf '%s\n' "${t_daxren[@]}" | median)
m_process=$(printf '%s\n' "${t_process[@]}" | median)
m_djpeg=$(printf '%s\n' "${t_djpeg[@]}" | median)
peak_mb=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1 | awk '{printf "%.0f", $1 / 1024}')
if [ -n "$feh" ]; then
  m_feh=$(printf '%s\n' "${t_feh[@]}" | median)
  s_feh=$(fmt "$m_feh")
  r_feh=$(ratio "$m_feh" "$m_daxren")
else
  s_feh=n/a
  r_feh=n/a
fi
echo "pictures: $(find "$pics" -name 'P*.JPG' | wc -l) JPEG of 4000 x 3000, $(du -sm "$pics" | cut -f1) MB; $runs runs each"
echo "daxren whole process (start-up included): $(fmt "$m_process") s"
echo "goals: daxren/djpeg <= 0.6, feh/daxren >= 10, peak RSS <= 150 MB"
echo "goals: camera shown/djpeg <= 0.05, progressive shown/djpeg <= 0.1," \
  "exact no worse than the first corpus's page time per file"
echo "page: daxren $(fmt "$m_daxren") s, djpeg/8 $(fmt "$m_djpeg") s, feh $s_feh s," \
  "daxren/djpeg $(ratio "$m_daxren" "$m_djpeg"), feh/daxren $r_feh, peak RSS $peak_mb MB"
quick_line() {  # quick_line NAME SHOWN EXACT DJPEG
  local -n shown=$2 exact=$3 peer=$4
  local m_shown m_exact m_peer
  m_shown=$(printf '%s\n' "${shown[@]}" | median)
  m_exact=$(printf '%s\n' "${exact[@]}" | median)
  m_peer=$(printf '%s\n' "${peer[@]}" | median)
  # Three decimals for the shown time: it is a few hundredths of a second.
  echo "page ($1): daxren $(awk -v a="$m_shown" 'BEGIN {printf "%.3f", a}') s shown, $(fmt "$m_exact") s exact," \
    "djpeg/8 $(fmt "$m_peer") s, shown/djpeg $(awk -v a="$m_shown" -v b="$m_peer" 'BEGIN {printf "%.3f", a / b}')"
}
quick_line camera t_cam_shown t_cam_exact t_cam_djpeg
quick_line progressive t_prog_shown t_prog_exact t_prog_djpeg
m_vips=$(printf '%s\n' "${t_vips[@]}" | median)
m_flip=$(printf '%s\n' "${t_flip[@]}" | median)
flip_mb=$(printf '%s\n' "${flip_rss[@]}" | sort -n | tail -n 1 | awk '{printf "%.0f", $1 / 1024}')
echo "goals: flip/djpeg <= 0.1, peak RSS with the second page prepared <= 150 MB"
echo "page: daxren $(fmt "$m_daxren") s, djpeg/8 $(fmt "$m_djpeg") s, vips $(fmt "$m_vips") s, feh $s_feh s," \
  "daxren/djpeg $(ratio "$m_daxren" "$m_djpeg"), vips/daxren $(ratio "$m_vips" "$m_daxren"), feh/daxren $r_feh," \
  "peak RSS $peak_mb MB"
# Three decimals: a prepared flip takes a few hundredths of a second.
echo "page flip (prepared): daxren $(awk -v a="$m_flip" 'BEGIN {printf "%.3f", a}') s, djpeg/8 $(fmt "$m_djpeg") s," \
  "flip/djpeg $(awk -v a="$m_flip" -v b="$m_djpeg" 'BEGIN {printf "%.3f", a / b}'), peak RSS $flip_mb MB"

# The shared cache: the page from it against djpeg, and a first visit (which stores it) against
# the page without it at the same scale, run just before it: the medians of both, and the median
# of each pair's difference. Three decimals: a cached page takes a few hundredths of a second.
three() { awk -v a="$1" 'BEGIN {printf "%.3f", a}'; }
cache_lines() {  # cache_lines LABEL FIRST SETTLED CACHED PLAIN
  local -n first=$2 settled=$3 cached=$4 plain=$5
  local m_first m_settled m_cached m_plain m_pair
  m_first=$(printf '%s\n' "${first[@]}" | median)
  m_settled=$(printf '%s\n' "${settled[@]}" | median)
  m_cached=$(printf '%s\n' "${cached[@]}" | median)
  m_plain=$(printf '%s\n' "${plain[@]}" | median)
  m_pair=$(paste <(printf '%s\n' "${first[@]}") <(printf '%s\n' "${plain[@]}") | awk '{print ($1 / $2 - 1) * 100}' | median)
  echo "page$1 (thumbnails cached): daxren $(three "$m_cached") s, djpeg/8 $(fmt "$m_djpeg") s," \
    "cached/djpeg $(awk -v a="$m_cached" -v b="$m_djpeg" 'BEGIN {printf "%.3f", a / b}')"
  echo "page$1 (first visit, writing the cache): daxren $(fmt "$m_first") s, daxren/djpeg $(ratio "$m_first" "$m_djpeg")," \
    "against $(ratio "$m_plain" "$m_djpeg") without the cache ($(fmt "$m_plain") s);" \
    "first visit against the page just before it without the cache: $(awk -v a="$m_pair" 'BEGIN {printf "%+.1f", a}') %" \
    "(median of ${#first[@]} pairs); thumbnails stored $(fmt "$m_settled") s after the start"
}
echo "goals: cached/djpeg <= 0.05, a first visit no worse than the page without the cache by more than 3 %," \
  "bytes read from the cache <= 3 MB"
cache_lines "" t_first t_first_settled t_cached t_plain
cache_lines " at scale 2" t_first2 t_first2_settled t_cached2 t_plain2

# What the camera page's quick looks read from disk: the corpus dropped from the page cache,
# then what of it is cached when the page load returns (the exact pictures held back till then).
# After the timed runs, which want the files cached.
"$bench" --bytes-read "$PWD/$camera" >/dev/null 2>"$log" || { cat "$log"; echo "bench_page --bytes-read failed"; exit 1; }
[ "$(awk '/^quick/ {print $2}' "$log")" = 70 ] || { echo "the --bytes-read run showed no quick looks"; exit 1; }
read_bytes=$(awk '/^bytes read [0-9]/ {print $3}' "$log")
corpus_bytes=$(find "$camera" -maxdepth 1 -type f -printf '%s\n' | awk '{s += $1} END {print s}')
mb() { awk -v a="$1" 'BEGIN {printf "%.1f", a / 1048576}'; }
echo "camera page quick looks: read $(mb "$read_bytes") MB of $(mb "$corpus_bytes") MB" \
  "($(awk -v a="$read_bytes" 'BEGIN {printf "%.0f", a / 70 / 1024}') KB a file)"
# The same for the page from the cache, as the last cached run left it: the thumbnails and the
# pictures' headers, against the pictures a page without it reads whole.
cached_bytes() {  # cached_bytes LABEL SCALE
  run_first_visit t_first t_first_settled "$2"
  with_cache "$2" "$bench" --bytes-read "$PWD/$pics" >/dev/null 2>"$log" ||
    { cat "$log"; echo "bench_page --bytes-read failed on the cached page"; exit 1; }
  local all thumbs pictures_bytes
  all=$(awk '/^bytes read [0-9]/ {print $3}' "$log")
  thumbs=$(awk '/^bytes read of the cache/ {print $6}' "$log")
  pictures_bytes=$(find "$pics" -maxdepth 1 -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "page$1 (thumbnails cached): bytes read $(mb "$all") MB ($(mb "$thumbs") MB of thumbnails," \
    "$(awk -v a="$((all - thumbs))" 'BEGIN {printf "%.1f", a / 70 / 1024}') KB a picture of its header)," \
    "against $(mb "$pictures_bytes") MB of pictures decoded without it"
}
cached_bytes "" 1
cached_bytes " at scale 2" 2

# Under full load: two busy loops per core beside the program, which looks at its first page
# for two seconds (the next page prepared in the background meanwhile) and then flips. The
# window thread must never wait on a lock a starved background thread holds: its longest stall
# while the next page is prepared, and the flip itself, are what a user would feel.
busy=$((2 * $(nproc)))
loops=()
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  loops+=($!)
done
stalls=(); t_flip=()
for _ in 1 2 3; do
  "$bench" --flip "$PWD/$pics" >/dev/null 2>"$log" || { kill "${loops[@]}"; cat "$log"; echo "bench_page --flip failed under load"; exit 1; }
  stalls+=("$(awk '/^window stall/ {print $3}' "$log")")
  t_flip+=("$(awk '/^page flip/ {print $3}' "$log")")
done
kill "${loops[@]}"
wait "${loops[@]}" 2>/dev/null || true
echo "goals under full load: longest window stall <= 0.1 s"
echo "page flip under full load ($busy busy loops): flip $(fmt "$(printf '%s\n' "${t_flip[@]}" | median)") s," \
  "longest window stall while the next page is prepared $(awk -v a="$(printf '%s\n' "${stalls[@]}" | sort -n | tail -n 1)" 'BEGIN {printf "%.3f", a}') s"

# One read that hangs: the page on a daxren-testfs mount of its pictures whose first file's
# reads past 64 KB never return; the other slots are shown, the hung one gets the placeholder,
# and the program then quits without waiting for the read.
testfs=build/tools/daxren-testfs
if [ -x "$testfs" ] && [ -e /dev/fuse ] && command -v fusermount3 >/dev/null; then
  hang_back=$(mktemp -d) hang_mnt=$(mktemp -d)
  cp "$pics"/P*.JPG "$hang_back"/
  first=$(basename "$(printf '%s\n' "$hang_back"/P*.JPG | head -n 1)")
  "$testfs" "$hang_back" "$hang_mnt" --hang-read "$first" --hang-seconds 120 2>/dev/null &
  tfs=$!
  for _ in $(seq 100); do mountpoint -q "$hang_mnt" && break; sleep 0.1; done
  t_shown=(); t_quit=()
  for _ in $(seq "$runs"); do
    "$bench" --placeholders --quit "$hang_mnt" >/dev/null 2>"$log" || { cat "$log"; echo "bench_page failed on the hung page"; break; }
    t_shown+=("$(awk '/^page load/ {print $3}' "$log")")
    t_quit+=("$(awk '/^quit/ {print $2}' "$log")")
  done
  touch "$hang_back/$first.release"
  fusermount3 -u "$hang_mnt" 2>/dev/null || fusermount3 -uz "$hang_mnt" 2>/dev/null || true
  wait "$tfs" 2>/dev/null || true
  rm -rf "$hang_back"
  rmdir "$hang_mnt" 2>/dev/null || true
  echo "goals: other slots shown <= 2 s, quit <= 2 s"
  echo "page (one read hangs): other slots shown $(three "$(printf '%s\n' "${t_shown[@]}" | median)") s," \
    "quit $(three "$(printf '%s\n' "${t_quit[@]}" | median)") s"
else
  echo "page (one read hangs): skipped (daxren-testfs, /dev/fuse or fusermount3 missing)"
fi

m_adobe=$(printf '%s\n' "${t_adobe[@]}" | median)
m_adobe_djpeg=$(printf '%s\n' "${t_adobe_djpeg[@]}" | median)
echo "goal: the Adobe RGB page's ratio within 5 % of the untagged page's"
against_untagged "page (photos with Adobe RGB profiles)" djpeg/8 "$m_adobe" "$m_adobe_djpeg" "$m_daxren" "$m_djpeg" page

