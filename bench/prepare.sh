# Sourced by the benchmark scripts after they set `root`: sets VELMARIN to the optimised build of
# this clone unless it is given (building it when needed) and `out` to OUT or a temporary folder
# removed at exit, and keeps the program's own configuration out of the user's folder.
if [ -z "${VELMARIN:-}" ]; then
  source "$root/scripts/build-env.sh"
  dir=$(build_dir release)
  mkdir -p "$dir"
  { cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" &&
    cmake --build "$dir" -j "$jobs" --target velmarin; } > "$dir/bench-build.log" 2>&1 ||
    { cat "$dir/bench-build.log" >&2; exit 1; }
  VELMARIN=$dir/velmarin
fi
out=${OUT:-}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"
export XDG_CONFIG_HOME="$out/config"
