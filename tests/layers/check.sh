#!/usr/bin/env bash
# The layer rule over every source file: each folder under src/ is one layer (a library), and a
# file includes only the files of its own folder and of the folders its layer stands on, as the
# table says (what a layer stands on, it stands on with what that one stands on). Prints every
# include that breaks it, and every file in no folder of the table, and fails then. (The libraries
# enforce the same at the link: tests/layers/link_check.cpp.)
# Usage: check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"

# folder      layer      stands on (the layers below it that it includes)
table='
codecs        codecs
jpeg          jpeg       codecs
metafile      metafile   codecs
files         files      codecs
desktop       desktop    codecs
pictures      pictures   jpeg metafile files
state         state      desktop
decoding      decoding   pictures
scan          scan       files state
layout        layout     desktop
runtime       runtime    desktop files
program       program    windows
app           windows    runtime decoding scan layout
search        windows
wall          windows
viewer        windows
dialogs       windows
'

declare -A layer_of=() direct=()
while read -r folder layer below; do
  [ -n "$folder" ] || continue
  layer_of[$folder]=$layer
  direct[$layer]="${direct[$layer]:-} $below"
done <<<"$table"

# under LAYER: every layer LAYER stands on, directly or through another, space-separated.
under() {
  local seen=" " todo=${direct[$1]} l
  while [ -n "${todo// /}" ]; do
    read -r l todo <<<"$todo"
    [[ $seen == *" $l "* ]] && continue
    seen+="$l "
    todo+=" ${direct[$l]}"
  done
  echo "$seen"
}
declare -A allowed=()
for l in "${!direct[@]}"; do allowed[$l]=$(under "$l"); done

bad=0
include='^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)"'
while IFS= read -r f; do
  own=${layer_of[${f%%/*}]:-}
  if [ -z "$own" ] || [ "$f" = "${f#*/}" ]; then
    echo "$f: in no folder of the table (add it to tests/layers/check.sh and docs/ARCHITECTURE.md)"
    bad=1
    continue
  fi
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [[ $line =~ $include ]] || continue
    target=${BASH_REMATCH[1]}
    [ -e "$target" ] || continue  # a system or generated header
    theirs=${layer_of[${target%%/*}]:-}
    [ -n "$theirs" ] && [ "$theirs" != "$own" ] || continue
    if [[ ${allowed[$own]} != *" $theirs "* ]]; then
      echo "$f:$n includes $target"
      echo "  ^ the $own layer includes the $theirs layer, which it does not stand on"
      bad=1
    fi
  done <"$f"
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)
[ $bad = 0 ] && echo "ok: every file is in a layer's folder and includes only its own layer and those it stands on"
exit $bad
