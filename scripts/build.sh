#!/usr/bin/env bash
# Configures and builds by the CMake presets (CMakePresets.json):
# scripts/build.sh [PRESET|DIR [CMAKE_ARGS...]]. PRESET is default (in build/),
# asan (build-asan/) or win32 (build-win32/), also named by its folder; any
# other DIR gets the default preset's build there. Without one: default.
# Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-default} in
    default|build) preset=default dir=build ;;
    asan|build-asan) preset=asan dir=build-asan ;;
    win32|build-win32) preset=win32 dir=build-win32 ;;
    *) preset=default dir=$1 ;;
esac
shift $(( $# > 0 ? 1 : 0 ))
echo "build: configuring $dir by the preset $preset $*"
cmake --preset "$preset" -B "$dir" "$@"
echo "build: compiling in $dir"
cmake --build "$dir" -j"$(nproc)"
