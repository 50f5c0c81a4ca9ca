#!/usr/bin/env bash
# The Debian packages of tobjlib, one list per role, and their install:
#   scripts/deps.sh [main|all]     (default: all)
# main: what builds the package and runs its tools and demo (the quick start);
# all: main and what builds and runs the tests, the Windows build and the
# benchmarks (scripts/test.sh, CI). Installs only what is missing: with
# everything there it needs neither root nor sudo; otherwise it installs as
# root, through sudo when there is one, or says what is missing and how to
# install it.
set -euo pipefail

# The library, its platform layer, the tools, the services and the demo.
MAIN_PACKAGES=(
  build-essential cmake pkg-config
  libsqlite3-dev
  libblkid-dev libsmartcols-dev
  libcli11-dev nlohmann-json3-dev
  libsodium-dev
  libsystemd-dev
  corosync libcmap-dev libquorum-dev libvotequorum-dev libcpg-dev
  iproute2
)

# The tests (and the outside tools that make their disk images), the fuzzers,
# the benchmarks, the sanitizer build, the 32-bit Windows build under Wine, the
# network faults (nftables) and the package's checks (systemd-analyze, lintian,
# groff for the man pages).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  fdisk ntfs-3g dosfstools
  g++-multilib
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  nftables
  systemd lintian groff-base
)

role=${1:-all}
case $role in
  main) PACKAGES=("${MAIN_PACKAGES[@]}") ;;
  all) PACKAGES=("${MAIN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "deps: unknown role '$role' (give main or all)" >&2; exit 2 ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [ "${status:0:2}" = ii ] || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: every package of '$role' is installed (${#PACKAGES[@]} packages)"
  exit 0
fi
echo "deps: missing for '$role': ${missing[*]}"

AS_ROOT=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps: not root and no sudo: install them as root with" >&2
    case " ${missing[*]} " in
      *:i386*) echo "  dpkg --add-architecture i386 && apt-get update &&" >&2 ;;
      *) echo "  apt-get update &&" >&2 ;;
    esac
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  AS_ROOT=(sudo)
fi

# wine32:i386 runs the tests of the 32-bit Windows build.
case " ${missing[*]} " in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      echo "deps: dpkg --add-architecture i386"
      "${AS_ROOT[@]}" dpkg --add-architecture i386
    fi ;;
esac

echo "deps: apt-get update"
"${AS_ROOT[@]}" apt-get update
echo "deps: installing ${missing[*]}"
"${AS_ROOT[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
