#!/usr/bin/env bash
# Fails when a client program links the database server.
#
#   check-client-links.sh SERVER_LIBRARY
#       [--server PROGRAM LINKED_TARGETS]...
#       [--client PROGRAM LINKED_TARGETS]...
#
# SERVER_LIBRARY is the static library of the server (libvedrix_server.a).
# LINKED_TARGETS lists, separated by ";" or ",", every CMake target the
# program links directly or through other targets (tests/CMakeLists.txt
# works it out with vedrix_link_closure).
#
# A client program must not have vedrix_server among its linked targets and
# must carry none of the functions the server library defines itself
# (global functions of its objects; inline functions and templates, which
# headers shared with the client may also produce, do not count). A program
# given with --server runs the server in its process: it must show both,
# so a check that sees nothing fails instead of passing.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 SERVER_LIBRARY [--server|--client PROGRAM LINKED_TARGETS]..." >&2
  exit 2
fi
server_library=$1
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The functions the server library defines (mangled names, one a line).
nm -g --defined-only "$server_library" | awk '$2 == "T" { print $3 }' | sort -u >"$work/server"
server_functions=$(wc -l <"$work/server")
if [ "$server_functions" -eq 0 ]; then
  echo "no functions found in $server_library" >&2
  exit 2
fi

status=0
while [ $# -gt 0 ]; do
  role=$1
  program=${2:?"$role needs a program"}
  linked=${3-}
  shift 3 || { echo "$role $program needs its linked targets" >&2; exit 2; }
  case "$role" in
    --server | --client) ;;
    *) echo "unknown argument $role" >&2; exit 2 ;;
  esac
  name=$(basename "$program")

  links_server=no
  if printf '%s\n' "$linked" | tr ';,' '\n\n' | grep -qx 'vedrix_server'; then links_server=yes; fi
  nm -g --defined-only "$program" | awk '$2 == "T" { print $3 }' | sort -u |
    comm -12 - "$work/server" >"$work/carried"
  carried=$(wc -l <"$work/carried")
  echo "$name: links vedrix_server: $links_server; server functions carried: $carried of $server_functions"

  if [ "$role" = --client ]; then
    if [ "$links_server" = yes ]; then
      echo "FAIL: the client program $name links vedrix_server" >&2
      status=1
    fi
    if [ "$carried" -gt 0 ]; then
      echo "FAIL: the client program $name carries code of the server, for example:" >&2
      head -n 5 "$work/carried" | c++filt | sed 's/^/  /' >&2
      status=1
    fi
  elif [ "$links_server" = no ] || [ "$carried" -eq 0 ]; then
    echo "FAIL: $name runs the server in its process, yet the check does not see it linked" >&2
    status=1
  fi
done
exit "$status"
