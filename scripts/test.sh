#!/usr/bin/env bash
# Installs what is needed, builds in build/ and runs every test; then builds the
# 32-bit Windows DLL in build-win32/ and runs its tests under Wine (the presets
# default and win32 of CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh all
# With the tests again, should the quick start have built this folder without.
bash scripts/build.sh default -DBUILD_TESTING=ON
echo "test: ctest in build"
ctest --preset default -j"$(nproc)"

start=$SECONDS
bash scripts/build.sh win32
echo "test: ctest in build-win32 (tobjlib.dll under Wine)"
ctest --preset win32 -j"$(nproc)"
echo "test: the Windows build and its tests took $((SECONDS - start))s"
