#!/usr/bin/env bash
# picinfo over good and bad files: one line each, exit 0; misuse exits 2.
set -u
picinfo=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() { # expected-regex actual what
  if [[ ! $2 =~ $1 ]]; then echo "FAIL $3: got '$2', want /$1/"; fail=1; fi
}
/usr/bin/convert -size 96x48 xc:red "$dir/red.bmp"
/usr/bin/convert -size 96x48 xc:blue "$dir/blue.jpg"
cp "$dir/blue.jpg" "$dir/lies.gif"
: > "$dir/empty.jpg"
head -c 300 /dev/urandom > "$dir/garbage.jpg"
head -c 200 "$dir/blue.jpg" > "$dir/cut.jpg"

out=$("$picinfo" "$dir/red.bmp" "$dir/blue.jpg" "$dir/lies.gif" "$dir/empty.jpg" "$dir/garbage.jpg" "$dir/cut.jpg" "$dir/missing.jpg" "$dir")
status=$?
check '^0$' "$status" "exit status"
mapfile -t lines <<< "$out"
check '^OK 2540x1270 himetric bmp$' "${lines[0]}" "bmp"
check '^OK 2540x1270 himetric jpeg$' "${lines[1]}" "jpg"
check '^OK 2540x1270 himetric jpeg$' "${lines[2]}" "extension that lies"
for i in 3 4 5 6 7; do check '^ERROR .+' "${lines[$i]}" "bad file $i"; done
check '^8$' "${#lines[@]}" "one line a file"

"$picinfo" --render "$dir/out.png" --size 40x20 "$dir/red.bmp" >/dev/null
check '^40x20$' "$(/usr/bin/identify -format '%wx%h' "$dir/out.png" 2>/dev/null)" "render size"
check '^(red|#FF0000|srgb\(255,0,0\))$' "$(/usr/bin/convert "$dir/out.png" -format '%[pixel:p{20,10}]' info: 2>/dev/null)" "render colour"

# A file and an output whose names are not UTF-8, by their own bytes.
mkdir "$dir/"$'\xfe'
cp "$dir/red.bmp" "$dir/"$'\xfe/caf\xe9.bmp'
check '^OK 2540x1270 himetric bmp$' "$("$picinfo" --render "$dir/"$'\xff.png' --size 40x20 "$dir/"$'\xfe/caf\xe9.bmp')" "a name that is not UTF-8"
check '^40x20$' "$(/usr/bin/identify -format '%wx%h' "$dir/"$'\xff.png' 2>/dev/null)" "render to a name that is not UTF-8"

"$picinfo" >/dev/null 2>&1; check '^2$' "$?" "no file is misuse"
"$picinfo" --render "$dir/x.png" "$dir/red.bmp" >/dev/null 2>&1; check '^2$' "$?" "render without size is misuse"
[ $fail -eq 0 ] && echo "picinfo: all checks passed"
exit $fail
