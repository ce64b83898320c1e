#!/usr/bin/env bash
# Builds the metafile reader's libFuzzer target with clang and runs it for a bounded time.
# Usage: run-fuzz.sh SOURCE_DIR BUILD_DIR CORPUS_TOOL [SECONDS]
set -euo pipefail
src=$1 out=$2 corpus_tool=$3 seconds=${4:-60}
mkdir -p "$out/corpus"
"$corpus_tool" "$out/corpus" >/dev/null
flags=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$src/src")
qt=$(pkg-config --cflags --libs Qt6Gui)
# clang without its fuzzer runtime (libclang-rt) cannot build the target: say so and skip.
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' > "$out/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$out/probe.cpp" -o "$out/probe" 2>/dev/null; then
  echo "clang has no libFuzzer runtime here: fuzz run skipped"
  exit 77
fi
if [ ! -x "$out/wmf_fuzz" ] || [ "$src/src/app/platform/wmf/wmfreader.cpp" -nt "$out/wmf_fuzz" ]; then
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" "$src/tests/fuzz/wmf_fuzz.cpp" "$src/src/app/platform/wmf/wmfreader.cpp" $qt -o "$out/wmf_fuzz"
fi
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 QT_QPA_PLATFORM=offscreen
"$out/wmf_fuzz" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 -timeout=10 -print_final_stats=1 \
  "$out/corpus" 2>&1 | tail -n 40
