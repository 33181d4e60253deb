# Sourced by the build scripts (with $root set to the checkout): every build compiles through
# ccache where it is installed. Paths under the checkout are hashed relative to it and the
# build folder is left out of the hash, so a fresh clone of the same commit in another folder
# (as CI builds it) finds the objects this checkout compiled. Sets cache_args, the CMake
# arguments that turn it on.
# The settings travel in the launcher command itself, so that a later plain `ninja` in a build
# folder compiles exactly as the scripts do: without them ccache refuses every compile that
# uses a precompiled header, and a smaller default size would evict the other builds' objects.
cache_args=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
  # Four builds of the program (plain, sanitized, fuzzing, Release) and their tests fit.
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
  export CCACHE_BASEDIR="$root"
  export CCACHE_NOHASHDIR=1
  # The precompiled headers: their macros and the header files' times do not change what a
  # compile makes.
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  # Each hit hashes every header it includes, the precompiled ones too (128-308 MB each):
  # about 1.5 s of CPU per hit. The inode cache keeps each file's hash by inode and times,
  # so a header is hashed once per build instead of once per compile.
  export CCACHE_INODECACHE=1
  launcher="env;CCACHE_DIR=$CCACHE_DIR;CCACHE_MAXSIZE=$CCACHE_MAXSIZE;CCACHE_BASEDIR=$CCACHE_BASEDIR"
  launcher+=";CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=$CCACHE_SLOPPINESS;CCACHE_INODECACHE=1;ccache"
  cache_args=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
fi

# Prints one line of the cache's hits over one build whose compiles logged to CCACHE_STATSLOG
# (the log is removed after).
cache_report() {
  local log=$1 what=$2
  command -v ccache >/dev/null || return 0
  if [[ ! -f "$log" ]]; then
    echo "   ccache, $what: nothing compiled"
    return 0
  fi
  echo "   ccache, $what: $(CCACHE_STATSLOG="$log" ccache --show-log-stats 2>/dev/null | sed -n 's/^ *Hits: *//p' | head -n 1) of the cacheable compiles were hits"
  rm -f "$log"
}
