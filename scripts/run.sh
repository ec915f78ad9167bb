#!/usr/bin/env bash
# First run on a fresh machine: installs what is missing, builds the optimised program and runs
# one query over the sample file shipped in test/data, printing the result as a framed table.
# usage: scripts/run.sh [OPTIONS] [QUERY [ARGUMENTS]]   (run from the top of the clone; the
#        program's own option letters follow -t, so -c gives CSV and -j JSON)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
source "$root/scripts/build-env.sh"

dir=$(build_dir release)
mkdir -p "$dir"
log="$dir/run-build.log"
if ! { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" &&
       cmake --build "$dir" -j "$jobs" --target velmarin; } > "$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

cd "$root"
(($#)) || set -- "select name, age, city, born from 'test/data/people.csv' where age > 30"
exec "$dir/velmarin" -t "$@"
