#!/usr/bin/env bash
# Optimised build of the engine, the programs and the benchmarks into build/.
# Uses every core unless JOBS says how many. CMake's configure messages are
# dropped, its warnings (a missing optional dependency) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEDRIX_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}"
