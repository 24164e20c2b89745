#!/usr/bin/env bash
# Figures of the cursor interface: pure operations of the interface
# headers, the project headers the interface header pulls in (its include
# closure), dynamic_casts to the concrete cursor classes in the engine and
# the programs outside the cursor and remote cursor files, and refusals
# ("not available") in the remote cursor, the bases of the interface and
# the table objects the remote cursor builds. Counts the tree the script
# lies in, or the one given as the first argument.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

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

casts=$(grep -rn '_cast<[^>]*\(TLocalDataCursor\|TRemoteDataCursor\|TDataCursor\)\b' --include='*.cc' --include='*.h' engine apps \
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
# The classes the interface inherits (interfaces only, when it is one).
bases=$(tr '\n' ' ' < engine/cursor/cursor_interface.h | grep -o 'class TCursorInterface *:[^{]*{' | sed 's/ *{$//; s/  */ /g' || true)
printf 'bases of TCursorInterface: %s\n' "${bases:-none}"
# Table objects the remote cursor makes for itself.
tables=$(grep -n 'make_unique<TDataTable>' engine/server/client/remote_cursor*.cc || true)
printf 'table objects built by the remote cursor: %d\n' "$(grep -c . <<<"$tables" || true)"
[[ -n $tables ]] && sed 's/^/  /' <<<"$tables"
exit 0
