#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tolvane: the window where a display exists,
# else browser mode (open the printed address).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/install-npm.sh"
bash "$root/scripts/build.sh" "$root/build"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$root/build/src/tolvane" "$@"
fi
exec "$root/build/src/tolvane" --serve "$@"
