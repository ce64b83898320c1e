#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   ./test.sh              the suite
#   ./test.sh --quick      only the unit and window tests (ctest labels unit, window), built alone
#   ./test.sh --sanitize   the suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer,
#                          then the page loads and the search built with ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  "" | --quick | --sanitize) ;;
  *) echo "usage: ./test.sh [--quick | --sanitize]" >&2; exit 2 ;;
esac
source scripts/deps.sh
daxren_install_deps
if [ "${1:-}" = "--quick" ]; then
  # The loop while editing: the test programs and the tools their tests run, not the program,
  # the benchmarks, the fuzz corpora or the package; no real X display, fuzzing or clang-tidy.
  daxren_build -DDAXREN_WERROR=ON -DDAXREN_TESTS=ON --target quick-tests
  (cd build && ctest --output-on-failure -j2 -L 'unit|window')
  exit 0
fi
if [ "${1:-}" = "--sanitize" ]; then
  # Findings stop the run; Qt's and the font library's own lasting allocations are named in
  # tests/sanitizer/lsan.supp, each with its reason.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXREN_SANITIZE=ON
  cmake --build build-sanitize -j2
  # The journeys and the fuzz run have their own build and timing; the rest runs instrumented.
  (cd build-sanitize && ctest --output-on-failure -j2 -LE e2e -E '^fuzz\.')
  # The code that runs on worker threads (page loads, the exact pictures swapped in behind quick
  # looks, and the search, which loads the first page) under ThreadSanitizer; only these two
  # test programs are built. The first finding fails the run; tests/sanitizer/tsan.supp names
  # what Qt, built without ThreadSanitizer, does inside its own libraries, with the reason.
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizer/tsan.supp"
  # GCC's ThreadSanitizer cannot start on kernels that randomise more of the address space than
  # it expects; without randomisation it always can (the test discovery at build time runs the
  # programs too).
  norandom=()
  setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXREN_TSAN=ON
  "${norandom[@]}" cmake --build build-tsan -j2 --target wall_pages_tests search_tests
  (cd build-tsan && "${norandom[@]}" ctest --output-on-failure -j2)
  exit 0
fi
# Warnings in DaxRen's own code fail CI's build (DAXREN_WERROR, off in a plain build).
daxren_build -DDAXREN_WERROR=ON -DDAXREN_TESTS=ON
(cd build && ctest --output-on-failure -j2 -LE package)
# Then the tree and the package as shipped, one at a time: the formatting, clang-tidy with the
# checks .clang-tidy chooses and gives reasons for (no finding is allowed), and the package.
(cd build && ctest --output-on-failure -L package)
