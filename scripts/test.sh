#!/usr/bin/env bash
# Installs what is needed, builds in build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh build
echo "test: ctest in build"
ctest --test-dir build --output-on-failure -j"$(nproc)"
