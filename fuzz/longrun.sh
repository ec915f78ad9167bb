#!/usr/bin/env bash
# The long search: every fuzz target at once, each for SECONDS, at the lowest priority, in a
# folder outside the clone. Each target works on a copy of its kept corpus and findings, so the
# repository changes only when someone copies inputs back (README.md says how). A finding does
# not end a target's run: it is left in WORK/<target>/ and the search goes on.
#   longrun.sh BUILD-FOLDER WORK [SECONDS]
set -euo pipefail
build=$1 work=$2 seconds=${3:-3600}
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"
mkdir -p "$work"
for target in front csv values pattern config alias query querygen decrypt; do
  dir=$work/$target
  mkdir -p "$dir/corpus" "$dir/bin"
  cp -n "$here/corpus/$target"/* "$dir/corpus/" 2>/dev/null || true
  [ -d "$here/findings/$target" ] && cp -n "$here/findings/$target"/* "$dir/corpus/"
  # A copy of the program: rebuilding the build folder during the run must not change it.
  cp "$build/fuzz/fuzz_$target" "$dir/bin/"
  dict=()
  case $target in
    front | query) dict=(-dict="$here/query.dict") ;;
    pattern) dict=(-dict="$here/pattern.dict") ;;
  esac
  (cd "$dir" && nice -n 19 "$dir/bin/fuzz_$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/" "${dict[@]}" "$dir/corpus" >"$dir/log" 2>&1) &
done
wait
