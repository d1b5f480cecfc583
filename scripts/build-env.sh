# Sourced by run.sh and test.sh: one configuration of a build folder for both, so that an object the
# one compiled is never compiled again by the other (same compiler, flags and launcher). Warnings are
# errors here; a user's own `cmake` build keeps TORNEL_WERROR off.
#
#   tornel_configure BUILD-FOLDER [CMAKE-ARGUMENTS...]
#
# Builds go through ccache when it is installed; paths below the checkout count relative to it, so
# another clone of the tree shares the cache.

tornel_configure() {
  local build=$1
  shift
  local args=(-DTORNEL_WERROR=ON "$@")
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
    args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja "${args[@]}" >/dev/null
}
