#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. Layers, lowest
# first: platform, platform/db (the dataset framework, on the platform's value
# conversions and nothing of the engine), engine/lib, engine/lib/{text,crypto},
# engine/expr, engine/core, engine/btree, engine/cursor, engine/sql,
# engine/server/wire, engine/server/{client,server}, engine/components,
# engine/components/server, apps/common (the programs' shared Qt layer), the
# programs in apps. A layer may include its own folder and any lower layer;
# text and crypto stand side by side and do not include each other, nor do
# the client and the server (both on the wire format), nor the programs
# (apps/zazo, with its rules, and apps/tabmend) each other. The component
# layer is the client side: it includes nothing of engine/server/server;
# only engine/components/server (the in-process server part, above it)
# does. Tests and benchmarks are not checked: they
# sit above whatever they exercise.
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -co --exclude-standard -- platform engine apps | grep -E '\.(h|cc)$' |
  xargs -r awk '
    # The rank of the layer that owns a path (a file or an include name).
    function rank_of(p) {
      if (p ~ /^platform\/db\//) return 1
      if (p ~ /^platform\//) return 0
      if (p ~ /^engine\/lib\/(text|crypto)\//) return 3
      if (p ~ /^engine\/lib\//) return 2
      if (p ~ /^engine\/expr\//) return 4
      if (p ~ /^engine\/core\//) return 5
      if (p ~ /^engine\/btree\//) return 6
      if (p ~ /^engine\/cursor\//) return 7
      if (p ~ /^engine\/sql\//) return 8
      if (p ~ /^engine\/server\/wire\//) return 9
      if (p ~ /^engine\/server\/(client|server)\//) return 10
      if (p ~ /^engine\/server\//) return 9
      if (p ~ /^engine\/components\/server\//) return 12
      if (p ~ /^engine\/components\//) return 11
      if (p ~ /^apps\/common\//) return 13
      if (p ~ /^apps\//) return 14
      return -1
    }
    # The folder that counts as one layer: apps/<program>, engine/lib/<sub>,
    # platform/db, platform, or the first two path components.
    function layer_of(p,   parts) {
      if (p ~ /^engine\/lib\/text\//) return "engine/lib/text"
      if (p ~ /^engine\/lib\/crypto\//) return "engine/lib/crypto"
      if (p ~ /^engine\/server\/(wire|client|server)\//) {
        split(p, parts, "/")
        return parts[1] "/" parts[2] "/" parts[3]
      }
      if (p ~ /^engine\/components\/server\//) return "engine/components/server"
      if (p ~ /^platform\/db\//) return "platform/db"
      if (p ~ /^platform\//) return "platform"
      split(p, parts, "/")
      return parts[1] "/" parts[2]
    }
    /^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
      inc = $0
      sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/, "", inc)
      sub(/".*/, "", inc)
      if (inc == "") next
      inc_rank = rank_of(inc)
      if (inc_rank < 0) next
      own_rank = rank_of(FILENAME)
      if (inc_rank > own_rank || (inc_rank == own_rank && layer_of(inc) != layer_of(FILENAME))) {
        print "layer violation: " FILENAME " includes " inc > "/dev/stderr"
        bad = 1
      } else if (layer_of(FILENAME) == "engine/components" && inc ~ /^engine\/server\/server\//) {
        print "layer violation: " FILENAME " (the client side) includes server code " inc > "/dev/stderr"
        bad = 1
      }
    }
    END { exit bad }
  ' && status=0 || status=$?
if [ "$status" -eq 0 ]; then echo "layers: every include points at its own or a lower layer"; fi
exit "$status"
