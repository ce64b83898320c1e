#!/usr/bin/env bash
# The layer rule over every source file: a file includes only its own layer's files and those
# of layers below it. Prints every include that breaks it, and every file that is in no layer,
# and fails then. (The libraries enforce the same at the link: tests/layers/link_check.cpp.)
# Usage: check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"

# layer FILE: sets rank and name to the layer a file under src/ belongs to; empty when none.
# (Plain assignments, no subshell: the check runs it for every include.)
layer() {
  rank= name=
  case $1 in
    # The splash and the form accessors, through which windows reach each other, are windows.
    app/forms.* | app/frmSplash.*) rank=4 name=windows ;;
    app/*) rank=5 name=start-up ;;
    wall/frmMain.* | wall/ImageBox.* | search/frmScan.* | viewer/frmPic.* | viewer/PictureBox.* | dialogs/*) rank=4 name=windows ;;
    platform/runtime.* | platform/form.* | platform/messagebox.* | platform/drivelistbox.* | \
      platform/dirlistbox.* | platform/twipsgeometry.*) rank=3 name=runtime ;;
    wall/layout.* | viewer/layout.* | viewer/Drag.*) rank=2 name=logic ;;
    decoding/*) rank=2 name=decoding ;;
    search/ScanFolders.* | search/FolderReadAhead.* | search/ScanView.h | search/HeadlessScanView.h | \
      search/RepaintThrottle.h) rank=2 name=engine ;;
    state/*) rank=1 name=state ;;
    platform/*) rank=0 name=services ;;
  esac
}

bad=0
include='^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)"'
while IFS= read -r f; do
  layer "$f"
  if [ -z "$rank" ]; then
    echo "$f: in no layer (add it to tests/layers/check.sh and docs/ARCHITECTURE.md)"
    bad=1
    continue
  fi
  own_rank=$rank own_name=$name n=0
  while IFS= read -r line; do
    n=$((n + 1))
    [[ $line =~ $include ]] || continue
    target=${BASH_REMATCH[1]}
    [ -e "$target" ] || continue  # a system or generated header
    layer "$target"
    [ -n "$rank" ] || continue
    if [ "$name" != "$own_name" ] && [ "$rank" -ge "$own_rank" ]; then
      echo "$f:$n includes $target"
      echo "  ^ the $own_name layer includes the $name layer, which is not below it"
      bad=1
    fi
  done <"$f"
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)
[ $bad = 0 ] && echo "ok: every file is in a layer and includes only its own layer and those below"
exit $bad
