#!/usr/bin/env bash
# The layer rule: shared state, the engine, the logic and the services include no window's
# header, and the platform includes nothing of the program above it. Prints every include that
# breaks it and fails then.
# Usage: check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
# The windows and what only they use: their forms, the accessors, start-up.
window='"(app/(forms|frmSplash|application|accessibility)|wall/(frmMain|ImageBox)|search/frmScan|viewer/(frmPic|PictureBox)|dialogs/[^"]*)\.h"'
lower=(app/Module1.* search/ScanFolders.* search/FolderReadAhead.* search/ScanView.h search/HeadlessScanView.h search/RepaintThrottle.h
  wall/layout.* wall/PageDecoder.* viewer/layout.* viewer/Drag.*)
bad=0
for f in "${lower[@]}"; do
  if grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]+$window" "$f"; then
    echo "  ^ $f is below the windows and includes a window's header"
    bad=1
  fi
done
# The platform is the lowest layer: only its own headers.
while IFS= read -r line; do
  echo "$line"
  echo "  ^ the platform includes the program above it"
  bad=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"(app|wall|search|viewer|dialogs)/' platform || true)
[ $bad = 0 ] && echo "ok: no lower layer includes a window, the platform includes only itself"
exit $bad
