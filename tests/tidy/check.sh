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
# Two at a time, as the machine has two cores; each file's findings come out whole.
printf '%s\n' "${files[@]}" | xargs -P 2 -I{} sh -c 'clang-tidy -p "$1" --quiet "$2" 2>/dev/null || true' _ "$build" {} >"$out"
if grep -q 'warning:\|error:' "$out"; then
  grep -A3 'warning:\|error:' "$out"
  echo "clang-tidy: $(grep -c 'warning:\|error:' "$out") findings"
  exit 1
fi
echo "ok: clang-tidy finds nothing in ${#files[@]} sources"
