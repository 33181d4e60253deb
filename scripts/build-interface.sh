#!/usr/bin/env bash
# Builds the interface (type check, then the production bundle) into the given folder.
# Usage: scripts/build-interface.sh <out-dir>
# A bundle already built from the same sources, lock file and Node is taken from the cache
# instead (like ccache for the compiles): the type check and the bundle depend on nothing
# else, and a fresh clone of a commit built before (as CI has it) then skips the longest
# step of its build. TOLVANE_INTERFACE_CACHE=off always builds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
frontend="$root/frontend"
cache="${TOLVANE_INTERFACE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-interface}"
keep=6

build_into() {
  (cd "$frontend" && npm run --silent build -- --outDir "$1" --emptyOutDir)
}

if [[ "$cache" == off ]]; then
  build_into "$out"
  exit 0
fi

# The key: every input file by its path under frontend/ and its bytes, and the Node version.
key="$(
  cd "$frontend" &&
    {
      node --version
      find src public index.html package.json package-lock.json vite.config.ts tsconfig*.json \
        -type f -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 sha256sum
    } | sha256sum | cut -c1-32
)"
entry="$cache/$key"

rm -rf "$out"
mkdir -p "$(dirname "$out")"
if [[ -d "$entry" ]]; then
  echo "Interface unchanged since an earlier build: taken from $cache"
  touch "$entry"
  cp -a "$entry" "$out"
  exit 0
fi

mkdir -p "$cache"
# Built beside the cache and renamed into place, so that a build cut short, or one of the
# same sources running at the same time, never leaves a half-written entry.
staging="$(mktemp -d "$cache/.building-XXXXXX")"
trap 'rm -rf "$staging"' EXIT
build_into "$staging/bundle"
cp -a "$staging/bundle" "$out"
mv -T "$staging/bundle" "$entry" 2>/dev/null || true
# Only the newest few entries stay.
ls -1dt "$cache"/*/ 2>/dev/null | tail -n +$((keep + 1)) | xargs -r rm -rf
