#!/usr/bin/env bash
# Makes a folder of example tables (some with deleted records, memos and
# BLOBs, and the user table USER.DAT) and starts Tabmend on it. The folder
# is the argument, /tmp/tabmend-example by default; its tables are made
# afresh each time. Needs the optimised build of scripts/build.sh in build/.
# Without a display, run it as QT_QPA_PLATFORM=offscreen
# scripts/tabmend-example.sh (the program then runs unseen until Ctrl+C),
# or under xvfb-run; scripts/render-windows.sh shows the windows as PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
folder="$(realpath -m "${1:-/tmp/tabmend-example}")"
for program in build/examples/example_tables build/apps/tabmend/Tabmend; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: run scripts/build.sh first" >&2
    exit 1
  fi
done
build/examples/example_tables "$folder"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set QT_QPA_PLATFORM=offscreen to run Tabmend unseen, or use xvfb-run." >&2
  exit 1
fi
exec build/apps/tabmend/Tabmend "$folder"
