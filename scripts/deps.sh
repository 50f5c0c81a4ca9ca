#!/usr/bin/env bash
# Installs the Debian packages that build and test tobjlib: the one list, used
# by the quick start, the test script and CI. Uses sudo only when not root.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  fdisk ntfs-3g dosfstools
  g++-multilib
  clang libclang-rt-14-dev
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

echo "deps: apt-get update"
"${SUDO[@]}" apt-get update
echo "deps: installing ${PACKAGES[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${PACKAGES[@]}"
