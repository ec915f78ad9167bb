#!/usr/bin/env bash
# Runs one fuzz target for a few seconds, as a test: first every kept input, then new inputs.
# What it finds on the way goes to a fresh folder of the build, never into the repository; a
# finding fails the test and leaves its input there (README.md says what to do next).
#   shortrun.sh TARGET WORK SECONDS INPUT-FOLDER... -- [LIBFUZZER-FLAG...]
set -euo pipefail
target=$1 work=$2 seconds=$3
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
status=0
# A fixed seed: every run of the test command tries the same inputs in the same order (a slower
# machine only stops earlier), so a finding shows up where the change that allows it is made,
# not at random in a later run. The long run (longrun.sh) is where new ground is searched.
"$target" -seed=1 -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/new" "${folders[@]}" || status=$?
if ((status != 0)); then
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [ -e "$f" ] && echo "finding kept in $f; repeat it with: $target $f" >&2
  done
fi
exit $status
