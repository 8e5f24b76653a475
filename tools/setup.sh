#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run again.
#   bash tools/setup.sh           # building and every test
#   bash tools/setup.sh --bench   # and what bench/run.sh needs beyond that (links, the plot)
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-x86-64-posix
  libcurl4-openssl-dev libssl-dev libacl1-dev libgtest-dev
  python3 python3-pytest openssl curl
  wine64 wine iproute2 util-linux
  nginx-light aria2 time
  osslsigncode softhsm2 libengine-pkcs11-openssl
  clang libclang-rt-14-dev
  clang-19 lld-19 llvm-19
  e2fsprogs mount
)
if [ "${1:-}" = --bench ]; then
  # The emulated links (a VDE hub and wirefilter) and the plot of their figures.
  packages+=(vde-switch vde-wirefilter python3-matplotlib)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
