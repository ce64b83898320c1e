#!/usr/bin/env bash
# Times DaxRen's search against find (and fd when installed) on one generated tree of 20,000
# folders and 100,000 files, alternating the tools run by run, and prints the medians.
# Usage: bench/compare-search.sh [RUNS]   (after a build; the tree is cached under build/)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
tree=build/bench-tree
scan=build/tools/daxren-scan
[ -x "$scan" ] || { echo "build first (./test.sh or cmake --build build)"; exit 1; }
if [ ! -f "$tree/.done" ]; then
  rm -rf "$tree"
  build/tools/make-tree --folders 20000 --files 100000 --seed 42 "$tree/root"
  touch "$tree/.done"
fi
fd=$(command -v fdfind || command -v fd || true)

run_daxren() { "$scan" --drive "C=$PWD/$tree/root" --types bmp,gif,ico,jpg,jpeg,wmf 'C:\'; }
run_find() { find "$tree/root" -type f \( -iname '*.bmp' -o -iname '*.gif' -o -iname '*.ico' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.wmf' \); }
run_fd() { "$fd" -u -t f -e bmp -e gif -e ico -e jpg -e jpeg -e wmf . "$tree/root"; }

n_daxren=$(run_daxren | tail -n 1 | cut -d' ' -f1)
n_find=$(run_find | wc -l)
n_fd=$([ -n "$fd" ] && run_fd | wc -l || echo "-")
echo "pictures found: daxren $n_daxren, find $n_find, fd $n_fd"
if [ "$n_daxren" != "$n_find" ] || { [ -n "$fd" ] && [ "$n_fd" != "$n_find" ]; }; then
  echo "the tools disagree on the number of pictures"; exit 1
fi

elapsed() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN {print b - a}'; }
median() { sort -g | awk '{a[NR]=$1} END {printf "%.3f", (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
t_daxren=(); t_find=(); t_fd=()
for _ in $(seq "$runs"); do
  t_daxren+=("$(elapsed run_daxren)")
  t_find+=("$(elapsed run_find)")
  [ -n "$fd" ] && t_fd+=("$(elapsed run_fd)")
done
m_daxren=$(printf '%s\n' "${t_daxren[@]}" | median)
m_find=$(printf '%s\n' "${t_find[@]}" | median)
m_fd=$([ -n "$fd" ] && printf '%s\n' "${t_fd[@]}" | median || echo "n/a")
ratio=$(awk -v a="$m_daxren" -v b="$m_find" 'BEGIN {printf "%.2f", a / b}')
echo "search: daxren $m_daxren s, find $m_find s, fd $m_fd s, daxren/find $ratio"
