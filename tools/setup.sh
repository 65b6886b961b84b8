#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those missing.
#   tools/setup.sh          native build, tests and benchmarks
#   tools/setup.sh --cross  also the armhf cross toolchain, libraries and qemu
set -euo pipefail

# Programs and Python modules that tests and fixture scripts call are listed
# here too: a fresh machine has none of them. python3 brings the standard
# library the scripts import (unittest, select, resource, struct, wave, zlib,
# and termios, which has no package of its own such as python3-termios);
# png_pixels is the tests' own module in tests/data; util-linux gives setpriv,
# which starts the program test without the real-time right when run as root.
packages=(build-essential cmake pkg-config zlib1g-dev libmxml-dev libfftw3-dev
  googletest libgtest-dev libbenchmark-dev libxml2-utils gzip
  libfreetype-dev libpng-dev fonts-liberation
  python3 python3-numpy python3-scipy python3-mido util-linux
  clang libclang-rt-14-dev)
cross=0
if [ "${1:-}" = "--cross" ]; then
  cross=1
  packages+=(g++-arm-linux-gnueabihf qemu-user
    zlib1g-dev:armhf libmxml-dev:armhf libfftw3-dev:armhf libgtest-dev:armhf libstdc++6:armhf
    libfreetype-dev:armhf libpng-dev:armhf)
fi

sudo=()
if [ "$(id -u)" != 0 ]; then sudo=(sudo); fi

if [ $cross = 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${sudo[@]}" dpkg --add-architecture armhf
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ "${need_update:-0}" = 1 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
