#!/usr/bin/env bash
# Builds everything and runs every test (each test has a time-out).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_DIR=$build bash "$top/scripts/build.sh" "$@"
cd "$build"
ctest --output-on-failure --timeout 300 -j"$(nproc)"
