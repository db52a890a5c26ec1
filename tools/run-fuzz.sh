#!/bin/sh
# Runs every fuzz target in $1 for $2 seconds, starting from its seed corpus in
# fuzz/corpus/<target>; new finds go to a scratch folder, not into the repository.
set -eu
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$here/fuzz/corpus/$name"
  mkdir -p "$scratch/$name" "$scratch/$name.work"
  echo "== $name for ${seconds}s"
  set -- "$scratch/$name"
  [ -d "$seeds" ] && set -- "$@" "$seeds"
  # Targets that write files do so in their own scratch folder.
  if ! (cd "$scratch/$name.work" && "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 "$@" 2>"$scratch/$name.log"); then
    tail -n 60 "$scratch/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$scratch/$name.log" | tail -n 2 || true
  fi
done
exit $status
