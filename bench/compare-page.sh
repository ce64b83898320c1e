#!/usr/bin/env bash
# Times one page load of DaxRen's wall (70 JPEG photos of 4000 x 3000, decoded into their slots)
# against djpeg decoding the same files at 1/8 scale on every core and feh drawing an index sheet
# of them, alternating the tools run by run, and prints the medians and DaxRen's peak memory.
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
for tool in convert djpeg; do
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

log=$dir/bench_page.log
t_daxren=(); t_process=(); rss=(); t_djpeg=(); t_feh=()
# The page load as DaxRen times it (start-up of the program left out), the whole process, and
# the process's peak resident memory. A page with a missing picture stops the comparison.
run_daxren() {
  local s
  s=$(now)
  "$bench" "$PWD/$pics" >/dev/null 2>"$log" || { cat "$log"; echo "bench_page failed"; exit 1; }
  t_process+=("$(since "$s")")
  t_daxren+=("$(awk '/^page load/ {print $3}' "$log")")
  rss+=("$(awk '/^peak RSS/ {print $3}' "$log")")
}
run_djpeg() { printf '%s\n' "$pics"/P*.JPG | xargs -P"$(nproc)" -n1 djpeg -scale 1/8 -outfile /dev/null; }
run_feh() { "$feh" --index --output-only "$dir/feh-index.png" --thumb-width 160 --thumb-height 120 "$pics" >/dev/null; }

# One untimed round checks every tool's result and brings the files into the page cache for all.
run_daxren
run_djpeg
if [ -n "$feh" ]; then
  rm -f "$dir/feh-index.png"
  run_feh
  [ -s "$dir/feh-index.png" ] || { echo "feh wrote no index sheet"; exit 1; }
fi
t_daxren=(); t_process=(); rss=()

for _ in $(seq "$runs"); do
  run_daxren
  timed t_djpeg run_djpeg
  if [ -n "$feh" ]; then timed t_feh run_feh; fi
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
echo "page: daxren $(fmt "$m_daxren") s, djpeg/8 $(fmt "$m_djpeg") s, feh $s_feh s," \
  "daxren/djpeg $(ratio "$m_daxren" "$m_djpeg"), feh/daxren $r_feh, peak RSS $peak_mb MB"
