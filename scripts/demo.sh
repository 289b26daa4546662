#!/usr/bin/env bash
# Builds the system, boots the TEE with its built-in defaults and runs the
# demo client: a session to the test TA test_zor with a value command and a
# memory-reference command.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_DIR=$build bash "$top/scripts/build.sh"
exec "$build/demo/zor_demo" "$@"
