#!/usr/bin/env bash
# Installs, on Debian 12 as root, whatever the build, the tests and the programs
# still lack. Asks apt only when something is missing.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev clang-format-14 cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libpcre2-dev fonts-ipafont-gothic
  libasound2-dev  # the alert rules' sounds, played through ALSA
  zlib1g-dev  # the History window reads the days compressed into .gz
  libssl-dev  # the TLS listener speaks TLS through OpenSSL, as Qt does underneath
  dbus-daemon  # the tests of the desktop notifications run a private session bus
  desktop-file-utils appstream groff-base
  dpkg-dev libcap2-bin strace procps openssl
  systemd  # systemd-analyze checks the units of the package
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q
  apt-get install -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends "${missing[@]}"
fi
