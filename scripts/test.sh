#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test suite. Ends with CTest's summary line. Uses every core
# unless JOBS says how many; CMake's configure warnings are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-layers.sh
jobs="${JOBS:-$(nproc)}"
# Clang compiles this build about twice as fast as GCC; GCC serves when
# clang is missing. A build folder made by the other compiler starts afresh.
cc=cc cxx=c++
if command -v clang++ >/dev/null && command -v clang >/dev/null; then cc=clang cxx=clang++; fi
if [ -f build-test/CMakeCache.txt ]; then
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build-test/CMakeCache.txt)
  if [ "$(readlink -f "$cached")" != "$(readlink -f "$(command -v "$cxx")")" ]; then rm -rf build-test; fi
fi
# Line tables are enough for the sanitizers' reports and keep the build small.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DVEDRIX_SANITIZE=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-test -j "$jobs" --output-on-failure
