#!/usr/bin/env bash
# How close to their sRGB originals DaxRen draws photos and bitmaps that carry colour profiles
# (bench_colour: Adobe RGB, Display P3, ProPhoto and sRGB, embedded or marked in EXIF), as one line.
# Usage: bench/compare-colour.sh   (after a build)
# BENCH_COLOUR=path overrides the bench_colour program; BENCH_COLOUR_EACH=1 prints every picture.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${BENCH_COLOUR:-build/bench/bench_colour}
[ -x "$bench" ] || { echo "build first (./test.sh or cmake --build build --target bench_colour): no $bench"; exit 1; }
echo "goal: mean dE2000 <= 1.0"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench"
