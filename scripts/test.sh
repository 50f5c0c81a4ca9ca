#!/usr/bin/env bash
# Installs what is needed, builds in build/ and runs every test; then builds the
# 32-bit Windows DLL in build-win32/ and runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh all
# With the tests again, should the quick start have built this folder without.
bash scripts/build.sh build -DBUILD_TESTING=ON
echo "test: ctest in build"
ctest --test-dir build --output-on-failure -j"$(nproc)"

start=$SECONDS
bash scripts/build.sh build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
echo "test: ctest in build-win32 (tobjlib.dll under Wine)"
ctest --test-dir build-win32 --output-on-failure -j"$(nproc)"
echo "test: the Windows build and its tests took $((SECONDS - start))s"
