#!/usr/bin/env bash
# Figures of the cursor interface: pure operations of the interface
# headers, the project headers the interface header pulls in (its include
# closure), dynamic_casts to the concrete cursor classes in the engine and
# the programs outside the cursor and remote cursor files, and refusals
# ("not available") in the remote cursor.
set -euo pipefail
cd "$(dirname "$0")/.."

headers=(engine/cursor/cursor_interface.h)
for h in engine/cursor/cursor_maintenance.h engine/cursor/cursor_capabilities.h; do
  [[ -f $h ]] && headers+=("$h")
done
pure=0
for h in "${headers[@]}"; do
  n=$(tr '\n' ' ' < "$h" | grep -o ') *\(const\)\? *= *0 *;' | wc -l)
  printf '%-45s %3d pure operations\n' "$h" "$n"
  pure=$((pure + n))
done
printf '%-45s %3d pure operations\n' total "$pure"

# The include closure of the interface header (project headers only).
declare -A seen
queue=(engine/cursor/cursor_interface.h)
while ((${#queue[@]})); do
  f=${queue[0]}; queue=("${queue[@]:1}")
  for inc in $(grep -o '^#include "[^"]*"' "$f" | sed 's/#include "\(.*\)"/\1/'); do
    [[ -f $inc && -z ${seen[$inc]:-} ]] || continue
    seen[$inc]=1; queue+=("$inc")
  done
done
printf 'project headers in the closure of cursor_interface.h: %d\n' "${#seen[@]}"

casts=$(grep -rn '_cast<[^>]*\(TLocalDataCursor\|TRemoteDataCursor\)' --include='*.cc' --include='*.h' engine apps \
  | grep -v '^engine/cursor/' | grep -v '^engine/server/client/remote_cursor' || true)
printf 'casts to concrete cursors above the cursor: %d\n' "$(grep -c . <<<"$casts" || true)"
[[ -n $casts ]] && sed 's/^/  /' <<<"$casts"

refusals=$(grep -n 'NotAvailable(\|not available' engine/server/client/remote_cursor*.cc | grep -v '^\S*:\s*//' || true)
printf 'refusals in the remote cursor: %d\n' "$(grep -c . <<<"$refusals" || true)"
[[ -n $refusals ]] && sed 's/^/  /' <<<"$refusals"
# Operations the remote cursor answers with an empty body.
stubs=$(grep -n 'override *{ *}' engine/server/client/remote_cursor.h || true)
printf 'empty operations in the remote cursor: %d\n' "$(grep -c . <<<"$stubs" || true)"
[[ -n $stubs ]] && sed 's/^/  /' <<<"$stubs"
exit 0
