#!/usr/bin/env bash
# First run on a fresh machine: installs what is missing, builds the optimised program and runs
# one query over the sample file shipped in test/data, printing the result as a framed table.
# usage: scripts/run.sh [OPTIONS] [QUERY [ARGUMENTS]]   (run from the top of the clone; the
#        program's own option letters follow -t, so -c gives CSV and -j JSON)
#        scripts/run.sh serve [OPTIONS]   starts the local service instead: it prints the address
#        of its page (-e keeps it running when no page is open)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# The service embeds the page: build it first when its sources changed.
[ "${1:-}" != serve ] || bash "$root/scripts/web.sh"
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
if [ "${1:-}" = serve ]; then
  shift
  exec "$dir/velmarin" "$@"
fi
(($#)) || set -- "select name, age, city, born from 'test/data/people.csv' where age > 30"
exec "$dir/velmarin" -t "$@"
