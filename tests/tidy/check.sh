#!/usr/bin/env bash
# clang-tidy with the checks .clang-tidy chooses, over every source of src/ and tools/ (and the
# headers of src/, tools/ and support/ they include): prints each finding and fails on any.
# Usage: check.sh SOURCE_DIR BUILD_DIR   (BUILD_DIR holds compile_commands.json)
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
command -v clang-tidy >/dev/null || { echo "clang-tidy is missing: scripts/deps.sh installs it"; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure with CMake first"; exit 1; }
cd "$src"
mapfile -t files < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 2>/dev/null || find src tools -name '*.cpp')
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# One file: its findings on standard output; when clang-tidy itself fails (a crash, a file it
# cannot process, a compile error) that is a finding too, with what it said. Its usual chatter
# on standard error ("N warnings generated.") is left out only when it succeeded.
tidy_one() {
  local err status=0
  err=$(mktemp)
  clang-tidy -p "$1" --quiet "$2" 2>"$err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "error: clang-tidy failed on $2 (exit status $status):"
    sed 's/^/  /' "$err"
  fi
  rm -f "$err"
}
export -f tidy_one
# Two at a time, as the machine has two cores; each file's findings come out whole.
printf '%s\n' "${files[@]}" | xargs -P 2 -I{} bash -c 'tidy_one "$1" "$2"' _ "$build" {} >"$out"
if grep -q 'warning:\|error:' "$out"; then
  grep -A3 'warning:\|error:' "$out"
  echo "clang-tidy: $(grep -c 'warning:\|error:' "$out") findings"
  exit 1
fi
echo "ok: clang-tidy finds nothing in ${#files[@]} sources"
