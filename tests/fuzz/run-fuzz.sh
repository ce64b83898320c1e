#!/usr/bin/env bash
# Builds a libFuzzer target with clang and runs it for a bounded time.
# Usage: run-fuzz.sh SOURCE_DIR BUILD_DIR CORPUS_TOOL SECONDS TARGET
#   TARGET wmf: the metafile reader; jpeg: every JPEG path (walker, preview, first look,
#   exact thumbnail, full decode); raster: the bitmap, GIF and icon decoders, and the cached
#   thumbnails' PNG decoder.
set -euo pipefail
src=$1 out=$2 corpus_tool=$3 seconds=${4:-60} target=${5:-wmf}
c="$src/src/codecs" j="$src/src/jpeg" m="$src/src/metafile"
case "$target" in
  wmf) sources=("$m/wmfreader.cpp" "$m/wmfplayer.cpp" "$m/wmfshapes.cpp" "$m/wmftext.cpp" "$m/wmfbitmaps.cpp" "$c/bmpdecode.cpp" "$c/rasterdecode.cpp" "$c/workclock.cpp" "$c/decodecontrol.cpp") libs=() ;;
  jpeg) sources=("$j/jpegsegments.cpp" "$j/jpegdecode.cpp" "$j/exifthumb.cpp" "$j/jpegpath.cpp" "$c/workclock.cpp" "$c/decodecontrol.cpp" "$c/colour.cpp") libs=(-ljpeg -lexif -llcms2) ;;
  raster) sources=("$c/rasterdecode.cpp" "$c/bmpdecode.cpp" "$c/gifdecode.cpp" "$c/icodecode.cpp" "$c/decodecontrol.cpp" "$j/jpegdecode.cpp" "$j/jpegsegments.cpp" "$c/workclock.cpp" "$c/pngdecode.cpp" "$c/colour.cpp") libs=(-ljpeg -ldeflate -llcms2) ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
mkdir -p "$out/$target-corpus"
"$corpus_tool" "$out/$target-corpus" >/dev/null
flags=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$src/src")
qt=$(pkg-config --cflags --libs Qt6Gui)
# clang without its fuzzer runtime (libclang-rt) cannot build the target: say so and skip.
echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' > "$out/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$out/probe.cpp" -o "$out/probe" 2>/dev/null; then
  echo "clang has no libFuzzer runtime here: fuzz run skipped"
  exit 77
fi
binary="$out/${target}_fuzz"
stale=0
for f in "$src/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" "$c"/*.h "$j"/*.h "$m"/*.h; do [ "$f" -nt "$binary" ] && stale=1; done
if [ ! -x "$binary" ] || [ $stale = 1 ]; then
  # shellcheck disable=SC2086
  clang++ "${flags[@]}" "$src/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" $qt "${libs[@]}" -o "$binary"
fi
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 QT_QPA_PLATFORM=offscreen
"$binary" -artifact_prefix="$out/$target-" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=3072 -timeout=10 \
  -print_final_stats=1 "$out/$target-corpus" 2>&1 | tail -n 40
