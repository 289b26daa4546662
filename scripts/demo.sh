#!/usr/bin/env bash
# Builds the system, boots the TEE with its built-in defaults and runs the demo client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_DIR=$build bash "$top/scripts/build.sh"
exec "$build/demo/tee_demo" "$@"
