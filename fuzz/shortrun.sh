#!/usr/bin/env bash
# Runs one fuzz target as a test: first every kept input, then a fixed number of new inputs from
# a fixed seed. What it finds on the way goes to a fresh folder of the build, never into the
# repository; a finding fails the test and leaves its input there (README.md says what to do next).
#   shortrun.sh TARGET WORK NEW-INPUTS INPUT-FOLDER... -- [LIBFUZZER-FLAG...]
set -euo pipefail
target=$1 work=$2 new=$3
shift 3
folders=()
while (($#)) && [ "$1" != "--" ]; do
  [ -d "$1" ] && folders+=("$1") # a target without findings has no folder for them
  shift
done
(($#)) && shift
# A smaller quarantine of freed memory than the default keeps the runs twice as fast, and
# still catches a use of memory freed within the last 64 MiB of frees.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64"
rm -rf "$work"
mkdir -p "$work/new"
# The same inputs in the same order on every machine, however fast or loaded: libFuzzer counts
# the kept inputs among its runs, so they are added to the new ones. A finding then shows up
# with the change that allows it, not at random in a later run; new ground is searched by the
# long run (longrun.sh).
kept=0
((${#folders[@]} == 0)) || kept=$(find "${folders[@]}" -type f | wc -l)
status=0
"$target" -seed=1 -runs=$((kept + new)) -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/new" "${folders[@]}" || status=$?
if ((status != 0)); then
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [ -e "$f" ] && echo "finding kept in $f; repeat it with: $target $f" >&2
  done
fi
exit $status
