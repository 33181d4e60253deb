#!/usr/bin/env bash
# Checks the lock annotations (core/thread_safety.hpp) with clang's -Wthread-safety: every
# file of src/ that takes an annotated lock or keeps a VersionCache is compiled by clang
# (syntax and analysis only, no code), warnings as errors. Needs no build folder.
#   TOLVANE_CHECK_JOBS  files at once (default: the cores)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${TOLVANE_CHECK_JOBS:-$(nproc)}"
command -v clang++ >/dev/null || { echo "clang++ is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
mapfile -t files < <(cd "$root" && grep -rlE --include='*.cpp' 'MutexLock|ReaderLock|WriterLock|UniqueLock|VersionCache|REQUIRES\(' src | sort)
((${#files[@]})) || { echo "no annotated files found" >&2; exit 1; }
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers -Wthread-safety
  -DBOOST_ASIO_DISABLE_CONCEPTS -DBOOST_ASIO_NO_DEPRECATED -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL
  -I"$root/src" -I"$root")
cd "$root"
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" clang++ "${flags[@]}"
echo "   lock annotations checked in ${#files[@]} files"
