#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and HTTP tests (CTest),
# the interface tests (Vitest) and the end-to-end tests (Chromium in browser mode, the
# desktop window under Xvfb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build}"
export TOLVANE_BUILD_DIR="$build"
jobs="$(nproc)"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-npm.sh"
bash "$root/scripts/build.sh" "$build"
mkdir -p "$root/artifacts"

status=0
echo "== C++ unit and HTTP tests"
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1

echo "== Interface tests"
(cd "$root/frontend" && npm test --silent) || status=1

echo "== End-to-end tests"
(cd "$root/tests/e2e" && node --test --test-concurrency=1 $(find . -name '*.test.mjs' -not -path './node_modules/*' | sort)) || status=1

exit $status
