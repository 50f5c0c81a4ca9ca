#!/usr/bin/env bash
# Configures and builds one of the CMake presets (CMakePresets.json):
# scripts/build.sh [PRESET [CMAKE_ARGS...]], PRESET being default (build/),
# asan (build-asan/) or win32 (build-win32/), or that preset's folder; default
# preset: default. Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-default}
shift $(( $# > 0 ? 1 : 0 ))
case $preset in
    build) preset=default ;;
    build-asan) preset=asan ;;
    build-win32) preset=win32 ;;
esac
echo "build: configuring preset $preset $*"
cmake --preset "$preset" "$@"
echo "build: compiling preset $preset"
cmake --build --preset "$preset" -j"$(nproc)"
