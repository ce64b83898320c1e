#!/usr/bin/env bash
# A 48 MB BMP cut short by another program while DaxRen decodes it whole, N times (each decode
# in a process of its own): a decode must end with the placeholder or its picture, never with a
# signal that would end the program. Prints the outcomes and "truncated while read: K of N
# without a signal"; fails when any decode was ended by a signal.
# Usage: bench/truncated.sh [N]   (after a build; default 100 rounds)
# BENCH_TRUNCATE=path overrides the program (default build/bench/bench_truncate).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-100}
bench=${BENCH_TRUNCATE:-build/bench/bench_truncate}
[ -x "$bench" ] || { echo "build first (./test.sh or cmake --build build --target bench_truncate): no $bench"; exit 1; }
"$bench" "$rounds"
