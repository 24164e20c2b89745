#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest
# first: platform, platform/db (the dataset framework, on the platform's value
# conversions and nothing of the engine), engine/lib, engine/lib/{text,crypto},
# engine/expr, engine/core, engine/btree, engine/cursor, engine/sql,
# engine/server, engine/components, apps/common (the programs' shared Qt
# layer), the programs in apps. A layer may include its own folder
# and any lower layer; text and crypto stand side by side and do not include
# each other. Tests and benchmarks are not checked: they sit above whatever
# they exercise.
set -euo pipefail
cd "$(dirname "$0")/.."

# Prints the rank of the layer that owns a path (a file or an include name).
rank_of() {
  case "$1" in
    platform/db/*) echo 1 ;;
    platform/*) echo 0 ;;
    engine/lib/text/*) echo 3 ;;
    engine/lib/crypto/*) echo 3 ;;
    engine/lib/*) echo 2 ;;
    engine/expr/*) echo 4 ;;
    engine/core/*) echo 5 ;;
    engine/btree/*) echo 6 ;;
    engine/cursor/*) echo 7 ;;
    engine/sql/*) echo 8 ;;
    engine/server/*) echo 9 ;;
    engine/components/*) echo 10 ;;
    apps/common/*) echo 11 ;;
    apps/*) echo 12 ;;
    *) echo -1 ;;
  esac
}

# The folder that counts as one layer: apps/<program>, engine/lib/<sub> or
# the first two path components.
layer_of() {
  case "$1" in
    engine/lib/text/*) echo engine/lib/text ;;
    engine/lib/crypto/*) echo engine/lib/crypto ;;
    apps/*) echo "$1" | cut -d/ -f1-2 ;;
    platform/db/*) echo platform/db ;;
    platform/*) echo platform ;;
    *) echo "$1" | cut -d/ -f1-2 ;;
  esac
}

status=0
while IFS= read -r file; do
  own_rank=$(rank_of "$file")
  own_layer=$(layer_of "$file")
  while IFS= read -r inc; do
    [ -n "$inc" ] || continue
    inc_rank=$(rank_of "$inc")
    [ "$inc_rank" -ge 0 ] || continue
    inc_layer=$(layer_of "$inc")
    if [ "$inc_rank" -gt "$own_rank" ] ||
       { [ "$inc_rank" -eq "$own_rank" ] && [ "$inc_layer" != "$own_layer" ]; }; then
      echo "layer violation: $file includes $inc" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- platform engine apps | grep -E '\.(h|cc)$')
if [ "$status" -eq 0 ]; then echo "layers: every include points at its own or a lower layer"; fi
exit "$status"
