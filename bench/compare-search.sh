#!/usr/bin/env bash
# Times DaxRen's search against find (and fd when installed) on one generated tree of 20,000
# folders and 100,000 files, alternating the tools run by run, and prints the medians: warm,
# then cold (the page cache dropped before each run, when this runs as root). Then the hostile
# cases: how long Stop takes while a folder's listing hangs (on a daxren-testfs mount), ten Go
# and Stop on it in one process (the threads left, the longest window stall), and one folder of
# 2,000,000 names (time and peak memory against find and fd).
# Usage: bench/compare-search.sh [RUNS]   (after a build; BUILD names the build folder, default
# build; the tree and the big folder are made once and kept under it)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
build=${BUILD:-build}
tree=$build/bench-tree
scan=$build/tools/daxren-scan
[ -x "$scan" ] || { echo "build first (./test.sh or cmake --build $build)"; exit 1; }
if [ ! -f "$tree/.done" ]; then
  rm -rf "$tree"
  "$build/tools/make-tree" --folders 20000 --files 100000 --seed 42 "$tree/root"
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
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else printf "n/a"}'; }
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# One line of medians: "search (LABEL): ..." with each tool run RUNS times, alternating, each
# run after PREPARE.
compare() {
  local label=$1 n=$2 prepare=$3
  local t_daxren=() t_find=() t_fd=()
  for _ in $(seq "$n"); do
    $prepare; t_daxren+=("$(elapsed run_daxren)")
    $prepare; t_find+=("$(elapsed run_find)")
    if [ -n "$fd" ]; then $prepare; t_fd+=("$(elapsed run_fd)"); fi
  done
  local m_daxren m_find m_fd
  m_daxren=$(printf '%s\n' "${t_daxren[@]}" | median)
  m_find=$(printf '%s\n' "${t_find[@]}" | median)
  m_fd=$([ -n "$fd" ] && printf '%s\n' "${t_fd[@]}" | median || echo "n/a")
  echo "search$label: daxren $m_daxren s, find $m_find s, fd $m_fd s," \
    "daxren/find $(ratio "$m_daxren" "$m_find"), daxren/fd $([ -n "$fd" ] && ratio "$m_daxren" "$m_fd" || echo n/a)"
}
compare "" "$runs" true
if [ -w /proc/sys/vm/drop_caches ]; then
  compare " (cold)" 3 drop_caches
else
  echo "search (cold): skipped (dropping the page cache needs root)"
fi

# Stop while a listing hangs: a small tree with a folder whose listing never ends on a
# daxren-testfs mount, the search stopped a second in; the time from the press to the end.
testfs=$build/tools/daxren-testfs
hung=$PWD/$build/bench-hung
why=""
if [ ! -x "$testfs" ]; then why="daxren-testfs is not built (it needs libfuse3-dev)"
elif [ ! -c /dev/fuse ]; then why="no /dev/fuse"
elif ! command -v fusermount3 >/dev/null; then why="no fusermount3"
fi
if [ -z "$why" ]; then
  if mountpoint -q "$hung/mnt" 2>/dev/null; then fusermount3 -u -z "$hung/mnt" || true; fi
  rm -rf "$hung"
  mkdir -p "$hung/mnt"
  "$build/tools/make-tree" --folders 200 --files 1000 --seed 7 "$hung/backing" >/dev/null
  mkdir -p "$hung/backing/stuck" && : >"$hung/backing/stuck/s.jpg"
  "$testfs" "$hung/backing" "$hung/mnt" --hang stuck >"$hung/driver.log" 2>&1 &
  driver=$!
  for _ in $(seq 50); do mountpoint -q "$hung/mnt" && break; sleep 0.1; done
  if mountpoint -q "$hung/mnt"; then
    stopped=$("$scan" --stop-after 1 --drive "C=$hung/mnt" --types jpg 'C:\' 2>&1 >/dev/null |
      sed -n 's/^stopped in \([0-9.]*\) s$/\1/p')
    # Go and Stop ten times in one process on the same hung tree, as a user trying again would:
    # the threads the process has after them, and the longest the window thread went without
    # yielding.
    again=$("$scan" --searches 10 --stop-after 0.5 --drive "C=$hung/mnt" --types jpg 'C:\' 2>&1 >/dev/null |
      sed -n 's/^searches 10: threads \([0-9]*\), longest stall \([0-9.]*\) s$/\1 \2/p')
    : >"$hung/backing/stuck.release"
    echo "search (hung folder): Stop after ${stopped:-n/a} s"
    echo "goals: threads bounded, no window stall over 0.1 s"
    echo "search (hung reads, 10 Go/Stop): threads ${again%% *}, window stalls <= ${again##* } s"
    fusermount3 -u "$hung/mnt" || fusermount3 -u -z "$hung/mnt" || true
  else
    why="cannot mount: $(tail -n 1 "$hung/driver.log")"
  fi
  kill "$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
fi
[ -z "$why" ] || echo "search (hung folder): skipped ($why)"
[ -z "$why" ] || echo "search (hung reads, 10 Go/Stop): skipped ($why)"

# One folder of 2,000,000 names, one in ten a picture: time and peak memory of each tool.
big=$PWD/$build/bench-names/big
if [ ! -f "$big/.done" ]; then
  rm -rf "$big"
  python3 - "$big" <<'EOF'
import os, sys
os.makedirs(sys.argv[1])
d = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for i in range(2000000):
    name = f"img{i:07d}.jpg" if i % 10 == 0 else f"doc{i:07d}.txt"
    os.close(os.open(name, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=d))
EOF
  touch "$big/.done"
fi
[ -x /usr/bin/time ] || { echo "search (2,000,000 names in one folder): skipped (no /usr/bin/time: apt-get install time)"; exit 0; }
measure() {  # "SECONDS MB" of the median run of three (peak memory: the most of them)
  local times=() peak=0 out stats
  stats=$(mktemp)
  for _ in 1 2 3; do
    /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>&1 || true
    out=$(tail -n 1 "$stats")
    times+=("${out% *}")
    [ "${out#* }" -gt "$peak" ] && peak=${out#* }
  done
  rm -f "$stats"
  echo "$(printf '%s\n' "${times[@]}" | median) s, $((peak / 1024)) MB"
}
line="search (2,000,000 names in one folder): daxren $(measure "$scan" --drive "C=$big" --types jpg 'C:\')"
line+="; find $(measure find "$big" -type f -iname '*.jpg')"
[ -n "$fd" ] && line+="; fd $(measure "$fd" -u -t f -e jpg . "$big")"
echo "$line"
