#!/usr/bin/env bash
# Renders every dialog and control of the programs' shared Qt layer, and
# Tabmend's window and dialogs, to PNG files in the folder given as argument
# (created when missing), without a display: builds the render_windows and
# render_tabmend programs in build-render/ and runs them on Qt's offscreen
# platform. JOBS sets the build's parallel jobs.
set -euo pipefail
if [ "$#" -ne 1 ]; then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
out="$(realpath -m "$1")"
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build-render -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEDRIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-render -j "$jobs" --target render_windows render_tabmend
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" build-render/tests/render_windows "$out"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" build-render/tests/render_tabmend "$out"
