#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build, then a build under AddressSanitizer
# and UndefinedBehaviorSanitizer. Build folders live outside the clone and are reused.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
source "$root/scripts/build-env.sh"

status=0
for kind in asan release; do
  dir=$(build_dir "$kind")
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$kind" = asan ] && flags+=(-DVELMARIN_SANITIZE=ON)
  echo "== $kind build in $dir" >&2
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $kind tests" >&2
  (cd "$dir" && ctest --output-on-failure -j "$jobs") || status=1
done
exit $status
