#!/usr/bin/env bash
# The C++ sources follow .clang-format: prints each file that does not and fails then.
# Usage: check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format is missing: scripts/deps.sh installs it"; exit 1; }
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
  'support/*.h' 2>/dev/null || find src tools tests bench support \( -name '*.cpp' -o -name '*.h' \))
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (clang-format -i $f)"
    bad=1
  fi
done
[ $bad = 0 ] && echo "ok: ${#files[@]} files follow .clang-format"
exit $bad
