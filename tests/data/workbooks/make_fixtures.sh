#!/usr/bin/env bash
# Remakes the workbook fixtures of this folder. Not part of the build: it needs
# LibreOffice (Debian's libreoffice-calc-nogui) and Node.js with the npm package
# "xlsx" 0.18.5 installed outside the project tree, e.g.
#   mkdir -p /tmp/xlsx-writer && (cd /tmp/xlsx-writer && npm install xlsx@0.18.5)
#   XLSX_MODULE=/tmp/xlsx-writer/node_modules/xlsx ./make_fixtures.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# LibreOffice: the two sheets of source.fods (the same cells as the two CSV files).
for format in xlsx xls ods; do
  soffice --headless -env:UserInstallation=file://"$work/profile" --convert-to "$format" \
    --outdir "$work" "$here/source.fods" >/dev/null
  cp "$work/source.$format" "$here/libreoffice.$format"
done

# The npm "xlsx" package: the two CSV files as sheets, dates as date-formatted serials.
NODE_PATH="$(dirname "${XLSX_MODULE:?set XLSX_MODULE to the xlsx package folder}")" \
  node "$here/write_with_npm_xlsx.cjs" "$here"
