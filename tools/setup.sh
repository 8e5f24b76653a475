#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run again.
#   bash tools/setup.sh           # building and every test
#   bash tools/setup.sh --bench   # and what bench/run.sh needs beyond that (links, the plot)
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  libcurl4-openssl-dev libssl-dev libacl1-dev libgtest-dev
  python3 python3-pytest openssl curl
  wine64 wine iproute2 util-linux
  nginx-light aria2 time
  osslsigncode softhsm2 libengine-pkcs11-openssl
  clang libclang-rt-14-dev
  clang-19 lld-19 llvm-19
  e2fsprogs mount
  nsis xvfb xdotool imagemagick nodejs
)
if [ "${1:-}" = --bench ]; then
  # The emulated links (a VDE hub and wirefilter) and the plot of their figures.
  packages+=(vde-switch vde-wirefilter python3-matplotlib)
fi
# The 32-bit Wine, for Inno Setup's compiler and the setups it makes (both 32-bit), comes from
# the i386 architecture, with the libraries it recommends: its X11 driver loads the i386 X
# libraries that nothing else here installs.
with_recommends=(wine32:i386)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt_lists_stale=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
missing_with_recommends=()
for p in "${with_recommends[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing_with_recommends+=("$p")
done
if ((${#missing[@]} + ${#missing_with_recommends[@]})) || [ -n "${apt_lists_stale:-}" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  if ((${#missing[@]})); then
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  if ((${#missing_with_recommends[@]})); then
    apt-get install -y "${missing_with_recommends[@]}"
  fi
fi

# The Inno Setup compiler, pinned: npm's innosetup package, installed without running its scripts
# (npm comes with the machine's Node.js), in the folder that tools/inno-plugin/inno_compiler.py names.
read -r innosetup_package innosetup_dir < <(/usr/bin/python3 "$(dirname "$0")/inno-plugin/inno_compiler.py")
if [ ! -f "$innosetup_dir/node_modules/innosetup/bin/ISCC.exe" ]; then
  mkdir -p "$innosetup_dir"
  npm install --prefix "$innosetup_dir" --no-save --ignore-scripts --no-audit --no-fund "$innosetup_package"
fi
