#!/bin/sh
# Runs a benchmark program briefly with an empty folder as the system's
# temporary folder and fails when the program left anything in it.
# Usage: temp_folder_test.sh <benchmark program> [benchmark arguments...]
set -u
program=$1
shift
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
TMPDIR=$temp VEDRIX_BENCH_RECORDS=1000 "$program" --benchmark_min_time=0.001 "$@" >/dev/null 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "$program failed ($status)"
  exit 1
fi
left=$(find "$temp" -mindepth 1 | head -20)
if [ -n "$left" ]; then
  echo "$program left files in the temporary folder:"
  echo "$left"
  exit 1
fi
echo "$program left nothing in the temporary folder"
