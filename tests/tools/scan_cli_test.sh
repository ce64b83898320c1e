#!/usr/bin/env bash
# daxren-scan over a generated tree finds what find finds, in sorted upper-case drive paths.
set -u
scan=$1 maketree=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
"$maketree" --folders 300 --files 2000 --seed 7 "$dir/t" >/dev/null
out=$("$scan" --drive "C=$dir" --types bmp,gif,ico,jpg,jpeg,wmf 'C:\t')
want=$(find "$dir/t" -type f \( -iname '*.bmp' -o -iname '*.gif' -o -iname '*.ico' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.wmf' \) | wc -l)
last=$(tail -n 1 <<< "$out")
[[ $last == "$want pictures, 300 folders scanned" ]] || { echo "FAIL summary: '$last', want $want pictures, 300 folders"; fail=1; }
entries=$(head -n -1 <<< "$out")
bad=$(grep -cv '^C:\\T\\' <<< "$entries")
[ "$bad" -eq 0 ] || { echo "FAIL $bad entries are not upper-case C:\\T\\ paths"; fail=1; }
one=$("$scan" --drive "C=$dir" --no-subdirs --types jpg 'C:\t' | tail -n 1)
[[ $one == *" pictures, 1 folders scanned" ]] || { echo "FAIL --no-subdirs: '$one'"; fail=1; }
# Names that are not UTF-8, in the drive's host folder too, come out with their own bytes, each once.
root="$dir/"$'\xfd'
mkdir -p "$root/"$'\xfe'
: > "$root/"$'\xff.jpg'; : > "$root/"$'\xfe.jpg'; : > "$root/"$'\xfe/caf\xe9.jpg'
got=$("$scan" --drive "C=$root" --types jpg 'C:\')
want=$(printf 'C:\\\xfe.JPG\nC:\\\xff.JPG\nC:\\\xfe\\CAF\xe9.JPG\n3 pictures, 2 folders scanned')
[[ $got == "$want" ]] || { echo "FAIL names that are not UTF-8: '$got'"; fail=1; }
"$scan" --types jpg >/dev/null 2>&1; [ $? -eq 2 ] || { echo "FAIL no root is misuse"; fail=1; }
"$scan" --types png 'C:\' >/dev/null 2>&1; [ $? -eq 2 ] || { echo "FAIL unknown type is misuse"; fail=1; }
[ $fail -eq 0 ] && echo "daxren-scan: all checks passed"
exit $fail
