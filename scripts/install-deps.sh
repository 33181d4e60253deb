#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need; quick when
# everything is already there. Run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  ccache mold  # the compiler cache that every build goes through, and the faster linker
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libspdlog-dev libfmt-dev libre2-dev libhowardhinnant-date-dev
  libzip-dev libpugixml-dev libfreexl-dev libicu-dev libcairo2-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev  # the fuzzing build: clang 14 and its libFuzzer and sanitizer runtimes
  nodejs npm
  python3-pandas  # the results benchmark compares its reader with pandas
  qpdf poppler-utils  # the report tests check the PDFs they write with qpdf and pdffonts/pdfinfo/pdftotext
  # Test packages: every Word and PowerPoint file the tests write is opened by LibreOffice
  # (converted to PDF) and every Word file by python-docx (tests/office/check_office_files.py).
  libreoffice-writer-nogui libreoffice-impress-nogui python3-docx
  python3-markdown  # the Markdown report test renders the file as a viewer would
  libnetcdf19  # the real Raven's run-time library, for the tests that run it
  fonts-dejavu-core  # DejaVu Sans, embedded in the PDF reports (and the e2e screenshots' font)
  fonts-symbola  # the PDF reports' fallback for what DejaVu Sans lacks (emoji, symbols)
  libharfbuzz-dev libfribidi-dev  # the PDF's text shaping and bidirectional ordering
  locales  # the decimal-comma locales the number tests run under
  chromium xvfb xauth x11-utils openbox webkit2gtk-driver imagemagick
  slurm-wlm munge  # the one-node cluster of scripts/local-slurm.sh that the cluster tests run on
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# A machine's own Node.js (outside Debian's package) is fine: keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locales whose decimal comma the number tests read and write under.
if ! locale -a 2>/dev/null | grep -qi '^fr_CA.utf8$' || ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  for l in fr_CA de_DE; do
    grep -q "^$l.UTF-8 UTF-8" /etc/locale.gen 2>/dev/null || echo "$l.UTF-8 UTF-8" >> /etc/locale.gen
  done
  locale-gen >/dev/null
fi
