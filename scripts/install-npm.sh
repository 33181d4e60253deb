#!/usr/bin/env bash
# Installs the npm packages of the interface and of the end-to-end tests from their lock
# files. Skips a folder whose node_modules was installed from the same lock file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

for dir in "$root/frontend" "$root/tests/e2e"; do
  stamp="$dir/node_modules/.installed-lock.sha256"
  want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    continue
  fi
  echo "Installing npm packages in ${dir#"$root"/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
done
