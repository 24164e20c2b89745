#!/usr/bin/env bash
# Makes an example data root for zazo (three employees: anna, the
# administrator, jonas and lena, each with the login name as password; two
# working-time models; the current year with three weeks entered: standard
# days, leave, special leave, a sick day and New Year's Day worked; the sample
# reports the print page lists) and starts
# zazo on it. The folder is the argument, /tmp/zazo-example by default; it is
# made afresh each time (Daten/ holds the data root, Programm/ the zazo.ini
# that names it). Needs the optimised build of scripts/build.sh in build/.
# Without a display, run it as QT_QPA_PLATFORM=offscreen
# scripts/zazo-example.sh (zazo then runs unseen until Ctrl+C), or under
# xvfb-run; scripts/render-windows.sh shows the windows as PNG files.
set -euo pipefail
cd "$(dirname "$0")/.."
folder="$(realpath -m "${1:-/tmp/zazo-example}")"
for program in build/examples/zazo_example build/apps/zazo/ui/zazo; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: run scripts/build.sh first" >&2
    exit 1
  fi
done
build/examples/zazo_example "$folder"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set QT_QPA_PLATFORM=offscreen to run zazo unseen, or use xvfb-run." >&2
  exit 1
fi
exec build/apps/zazo/ui/zazo "$folder/Programm"
