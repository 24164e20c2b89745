#!/usr/bin/env bash
# Builds the given benchmark programs at two or more commits (Release, each in
# a throw-away worktree) and runs them alternated in one run: round 1 runs
# every program at every commit, then round 2, and so on, so that a change in
# the machine's load falls on all commits alike. Prints, per benchmark, the
# median time at each commit and its ratio to the first commit; the rows that
# time SQLite show the run's noise (the code under them is the same at every
# commit).
#
#   scripts/bench-compare.sh [-r ROUNDS] [-b "cursor_bench filter_bench"] [-o DIR] COMMIT COMMIT...
set -euo pipefail

rounds=3
benches="cursor_bench filter_bench btree_bench sql_select_bench"
out=""
while getopts "r:b:o:" opt; do
  case "$opt" in
    r) rounds="$OPTARG" ;;
    b) benches="$OPTARG" ;;
    o) out="$OPTARG" ;;
    *) echo "usage: $0 [-r rounds] [-b \"bench ...\"] [-o dir] commit commit..." >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ "$#" -lt 2 ]; then
  echo "usage: $0 [-r rounds] [-b \"bench ...\"] [-o dir] commit commit..." >&2
  exit 2
fi

root="$(git rev-parse --show-toplevel)"
out="${out:-$(mktemp -d /tmp/bench-compare.XXXXXX)}"
mkdir -p "$out"
jobs="${BENCH_JOBS:-$(nproc)}"

commits=()
for rev in "$@"; do
  sha="$(git -C "$root" rev-parse --short=9 "$rev^{commit}")"
  commits+=("$sha")
  [ -d "$out/$sha/bin" ] && continue
  tree="$out/tree-$sha"
  git -C "$root" worktree add --quiet --detach -f "$tree" "$sha" >/dev/null
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEDRIX_BUILD_TESTS=OFF \
    -DVEDRIX_BUILD_EXAMPLES=OFF -DVEDRIX_BUILD_PROGRAMS=OFF >/dev/null
  built=()
  for b in $benches; do
    if cmake --build "$tree/build" -j "$jobs" --target "$b" >"$out/build-$sha-$b.log" 2>&1; then
      built+=("$b")
    else
      echo "note: $b does not build at $sha (see $out/build-$sha-$b.log)" >&2
    fi
  done
  mkdir -p "$out/$sha/bin"
  for b in "${built[@]}"; do cp "$(find "$tree/build" -name "$b" -type f -perm -u+x | head -1)" "$out/$sha/bin/"; done
  git -C "$root" worktree remove --force "$tree"
done

for ((r = 1; r <= rounds; r++)); do
  for b in $benches; do
    for sha in "${commits[@]}"; do
      exe="$out/$sha/bin/$b"
      [ -x "$exe" ] || continue
      (cd "$out" && "$exe" --benchmark_format=json --benchmark_out="$out/$sha/$b.$r.json" \
         --benchmark_out_format=json >/dev/null 2>"$out/$sha/$b.$r.err") ||
        echo "note: $b at $sha failed in round $r" >&2
    done
  done
done

python3 "$root/scripts/bench_compare_summary.py" "$out" "${commits[@]}"
