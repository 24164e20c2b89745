#!/usr/bin/env bash
# Runs scripts/check-layers.sh on small planted trees: every include that
# points downwards or into its own layer passes, every include that points
# upwards (or sideways between text and crypto) fails and is named.
# Usage: check_layers_test.sh <source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# plant <case name> <expected: pass|fail> <file> <included header>...
plant() {
  local name=$1 expected=$2 file=$3
  shift 3
  local root="$work/$name"
  mkdir -p "$root/scripts" "$root/$(dirname "$file")"
  cp "$source_dir/scripts/check-layers.sh" "$root/scripts/"
  : >"$root/$file"
  for header in "$@"; do echo "#include \"$header\"" >>"$root/$file"; done
  git -C "$root" init -q
  local output status=0
  output=$("$root/scripts/check-layers.sh" 2>&1) || status=$?
  if [ "$expected" = pass ] && [ "$status" -ne 0 ]; then
    echo "FAIL $name: refused a permitted include: $output"
    failures=$((failures + 1))
  elif [ "$expected" = fail ] && { [ "$status" -eq 0 ] || ! grep -q "layer violation: $file" <<<"$output"; }; then
    echo "FAIL $name: accepted an upward include: $output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

plant btree_on_core pass engine/btree/tree.cc engine/core/data_table.h engine/lib/engine_error.h
plant btree_own_folder pass engine/btree/tree.cc engine/btree/btree.h
plant cursor_on_btree pass engine/cursor/cursor.cc engine/btree/btree.h engine/core/data_table.h
plant sql_on_btree pass engine/sql/plan.cc engine/btree/key_compare.h
plant btree_on_cursor fail engine/btree/tree.h engine/cursor/local_data_cursor.h
plant btree_on_sql fail engine/btree/tree.cc engine/sql/statement.h
plant core_on_btree fail engine/core/table.cc engine/btree/btree.h
plant expr_on_btree fail engine/expr/eval.cc engine/btree/key_compare.h
plant text_on_crypto fail engine/lib/text/a.cc engine/lib/crypto/md5.h
plant client_on_wire pass engine/server/client/a.cc engine/server/wire/wire_reader.h engine/sql/statement.h
plant server_on_wire pass engine/server/server/a.cc engine/server/wire/wire_writer.h
plant components_on_client pass engine/components/a.cc engine/server/client/a.h engine/server/wire/b.h
# The component layer is the client side; only its server part includes the
# server, and the client side never includes the server part.
plant components_on_server fail engine/components/a.cc engine/server/server/b.h
plant components_header_on_server fail engine/components/a.h engine/server/client/a.h engine/server/server/b.h
plant server_part_on_server pass engine/components/server/a.cc engine/components/a.h engine/server/server/b.h
plant components_on_server_part fail engine/components/a.cc engine/components/server/a.h
plant client_on_server fail engine/server/client/a.cc engine/server/server/handler_context.h
plant server_on_client fail engine/server/server/a.cc engine/server/client/remote_cursor.h
plant wire_on_client fail engine/server/wire/a.h engine/server/client/client_transport.h
plant program_on_shared_layers pass apps/tabmend/core.cc apps/common/prompt.h platform/file_masks.h
plant tabmend_on_zazo_rules fail apps/tabmend/core.cc apps/zazo/rules/file_helpers.h
plant rules_on_program fail apps/zazo/rules/a.cc apps/tabmend/core.h
plant common_on_program fail apps/common/a.cc apps/tabmend/core.h
plant program_on_common pass apps/zazo/data/a.cc apps/common/prompt.h apps/zazo/rules/helpers.h
plant common_on_zazo_data fail apps/common/a.cc apps/zazo/data/a.h

# And the real tree as it stands.
if "$source_dir/scripts/check-layers.sh"; then
  echo "ok   source tree"
else
  echo "FAIL source tree"
  failures=$((failures + 1))
fi
exit $((failures > 0))
