# Shared by the build scripts: where build folders live and how the compiler is launched.
# VELMARIN_JOBS overrides the parallelism of builds and test runs (default: every core).
jobs=${VELMARIN_JOBS:-$(nproc)}
# Build folders belong to the user who builds: one user's folders (root's, say) never stand in
# another's way. VELMARIN_BUILD_ROOT puts them elsewhere.
build_root=${VELMARIN_BUILD_ROOT:-${XDG_CACHE_HOME:-${HOME:?HOME is not set: set VELMARIN_BUILD_ROOT}/.cache}/velmarin-build}
# One folder per clone and kind, so clones in other folders never share a CMake cache.
build_dir() { echo "$build_root/$(printf '%s' "$root" | sha1sum | cut -c1-12)-$1"; }
launcher=()
if command -v ccache >/dev/null; then
  # ccache keeps its store per user too ($XDG_CACHE_HOME/ccache, else ~/.cache/ccache).
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
