#!/usr/bin/env bash
# Installs the Debian packages that build and test tobjlib: the one list, used
# by the quick start, the test script and CI. Uses sudo only when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsqlite3-dev
  libblkid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libsodium-dev
  libsystemd-dev systemd lintian
  corosync libcmap-dev libquorum-dev libvotequorum-dev libcpg-dev
  iproute2 nftables
  fdisk ntfs-3g dosfstools
  g++-multilib
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

# wine32:i386 runs the tests of the 32-bit Windows build.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "deps: dpkg --add-architecture i386"
  "${SUDO[@]}" dpkg --add-architecture i386
fi

echo "deps: apt-get update"
"${SUDO[@]}" apt-get update
echo "deps: installing ${PACKAGES[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${PACKAGES[@]}"
