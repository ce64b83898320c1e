#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   ./test.sh              the suite
#   ./test.sh --sanitize   the suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
daxren_install_deps
if [ "${1:-}" = "--sanitize" ]; then
  # Findings stop the run; Qt's and the font library's own lasting allocations are named in
  # tests/sanitizer/lsan.supp, each with its reason.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXREN_SANITIZE=ON
  cmake --build build-sanitize -j2
  cd build-sanitize
  # The journeys and the fuzz run have their own build and timing; the rest runs instrumented.
  ctest --output-on-failure -j2 -LE e2e -E '^fuzz\.'
  exit 0
fi
# Warnings in DaxRen's own code fail CI's build (DAXREN_WERROR, off in a plain build).
daxren_build -DDAXREN_WERROR=ON
(cd build && ctest --output-on-failure -j2)
tests/package/check.sh build
