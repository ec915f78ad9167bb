#!/usr/bin/env bash
# Builds and runs the tests in four builds: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, every test optimised, the tests that start threads under
# ThreadSanitizer (that build compiles only what those tests need), and the fuzz targets with
# clang, each trying a fixed number of inputs from a fixed seed; then the web page's tests,
# once. Build folders live outside the clone, per user, and are reused; the page is built first
# when its sources changed. Every group must run: one that cannot fails the command.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/web.sh"
source "$root/scripts/build-env.sh"

status=0
for kind in asan release tsan fuzz; do
  dir=$(build_dir "$kind")
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case $kind in
    asan) flags+=(-DVELMARIN_SANITIZE=ON) ;;
    tsan) flags+=(-DVELMARIN_TSAN=ON) ;;
    fuzz) flags+=(-DVELMARIN_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14) ;;
  esac
  echo "== $kind build in $dir" >&2
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $kind tests" >&2
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs") || status=1
done
echo "== web tests" >&2
# The browser tests run the optimised build's program as the service.
(cd "$root" && VELMARIN_BIN="$(build_dir release)/velmarin" node --test web/test/ test/web/) || status=1
exit $status
