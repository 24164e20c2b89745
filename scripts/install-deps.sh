#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# and the German locale the tests switch to. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential clang cmake ninja-build pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg-dev libicu-dev libssl-dev
  libsqlite3-dev sqlite3
  qt6-base-dev qt6-translations-l10n fonts-dejavu-core
  libzip-dev libcurl4-openssl-dev libqpdf-dev
  ccache
  locales
  # test and benchmark tools: PDF text and info, an independent Excel
  # reader, and the zip programs the backup is measured against
  poppler-utils python3-xlrd zip unzip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

# The engine must not depend on the process locale; the tests prove it under de_DE.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
