#!/usr/bin/env bash
# Configures and builds into a build folder (default: build/), through the compiler cache
# where ccache is installed.
# Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
source "$root/scripts/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BATCHED_BUILD=ON "${cache_args[@]}" "$@" >/dev/null
CCACHE_STATSLOG="$build/ccache-stats.log" ninja -C "$build" ${TOLVANE_BUILD_JOBS:+-j "$TOLVANE_BUILD_JOBS"}
cache_report "$build/ccache-stats.log" "$(basename "$build")"
