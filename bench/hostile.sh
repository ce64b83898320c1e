#!/usr/bin/env bash
# Times every class of hostile picture (tools/make-hostile: JPEGs, bitmaps, GIFs, icons,
# metafiles, icons around PNG bombs, and a PNG named like a GIF) through each path of the picture
# service: the wall's thumbnail that may take a quick first look, the exact thumbnail, and the
# viewer's full decode, each in a process of its own so that its peak memory is its own; an
# icon around a PNG bomb also a second time (again: with the thumbnail cache on, after its first
# visit recorded what lasts). Each PNG bomb planted as a photo's cached thumbnail, as DaxRen's
# failure entry for it, and carried by a rename (cached, failure, renamed). Then a page of 70
# hostile JPEGs, a page of 70 of the other classes, and a page of 70 icons and photos whose PNG
# entries and cached thumbnails are the bombs, through the wall's page load, until every exact
# picture is in. Prints "hostile <class> <path>: X s, Y MB (outcome)" per class and path, the
# pages, and last "hostile: worst X s, worst Y MB".
# Usage: bench/hostile.sh [RUNS]   (after a build; the files are made under build/bench-hostile)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
runs=${1:-3}
dir=build/bench-hostile
for p in build/tools/make-hostile build/bench/bench_hostile build/bench/bench_page; do
  [ -x "$p" ] || { echo "build first (./test.sh or cmake --build build): no $p"; exit 1; }
done
# Qt wants a private runtime folder; without one each process says so on stderr.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
# Every run decodes: no thumbnail cache (a failure it recorded would spare the next run).
export DAXREN_NO_THUMBNAIL_CACHE=1
export XDG_CACHE_HOME=$(mktemp -d)
rm -rf "$dir"
build/tools/make-hostile "$dir" >/dev/null
worst_s=0 worst_mb=0
for f in "$dir"/*.* "$dir"/png-bombs/*.png; do
  class=$(basename "$f")
  class=${class%.*}
  paths="quick exact full"
  case "$f" in
    */png-bombs/*) paths="cached failure renamed" ;;
    */ico-png-*) paths="quick exact full again" ;;
  esac
  for path in $paths; do
    # The slowest of the runs, and its memory: a bound is about the worst case.
    best=""
    for _ in $(seq "$runs"); do
      line=$(build/bench/bench_hostile "$f" "$path")
      s=${line%% s,*}
      mb=$(echo "$line" | awk -F', ' '{print $2}' | awk '{print $1}')
      outcome=${line#*MB, }
      if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN {exit !(a > b)}'; then best=$s best_mb=$mb; fi
    done
    echo "hostile $class $path: $(fmt "$best") s, $best_mb MB ($outcome)"
    awk -v a="$best" -v b="$worst_s" 'BEGIN {exit !(a > b)}' && worst_s=$best
    [ "$best_mb" -gt "$worst_mb" ] && worst_mb=$best_mb
  done
done
# A page of the wall made of hostile files: the seconds until every exact picture is in (the
# median of the runs), the peak memory (the largest) and how many slots show the placeholder.
page_line() {
  local label=$1 folder=$2 times=() kib=0 standins=0 out exact k
  for _ in $(seq "$runs"); do
    [ -z "${page_before:-}" ] || "$page_before"
    out=$(QT_QPA_PLATFORM= "${page_env[@]}" build/bench/bench_page --placeholders "$folder" 2>&1 >/dev/null)
    exact=$(echo "$out" | awk '/^exact/ {print $2}')
    times+=("$exact")
    k=$(echo "$out" | awk '/^peak RSS/ {print $3}')
    [ "${k:-0}" -gt "$kib" ] && kib=$k
    standins=$(echo "$out" | awk '/^placeholders/ {print $2}')
  done
  echo "hostile $label: $(fmt "$(printf '%s\n' "${times[@]}" | median)") s, $((kib / 1024)) MB, $standins placeholders"
}
page_env=(env)
page_line "page of 70" "$dir/page"
page_line "page of 70 (non-JPEG)" "$dir/page-other"
# The cache of planted bombs, the one page that reads a thumbnail cache; a fresh copy each run,
# as the page stores what it decodes.
page_env=(env -u DAXREN_NO_THUMBNAIL_CACHE XDG_CACHE_HOME="$dir/page-png-run")
page_png() { rm -rf "$dir/page-png-run" && cp -a "$dir/page-png-cache" "$dir/page-png-run"; }
page_before=page_png
page_line "page of 70 (PNG in icons and cache)" "$dir/page-png"
echo "hostile: worst $(fmt "$worst_s") s, worst $worst_mb MB"
