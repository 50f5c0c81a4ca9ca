#!/usr/bin/env bash
# Configures and builds the package: scripts/build.sh [BUILD_DIR [CMAKE_ARGS...]]
# (default build/). Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
echo "build: configuring $dir $*"
cmake -S . -B "$dir" "$@"
echo "build: compiling in $dir"
cmake --build "$dir" -j"$(nproc)"
