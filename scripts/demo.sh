#!/usr/bin/env bash
# Builds the system, boots the TEE with its built-in defaults and runs the
# demo client: a session to the test TA test_zor with a value command and a
# memory-reference command. Without the loader in the build, the task-pair
# demo on the emulated kernel runs instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
BUILD_DIR=$build bash "$top/scripts/build.sh"
if [[ -x "$build/demo/zor_demo" ]]; then
  exec "$build/demo/zor_demo" "$@"
fi
exec "$build/demo/tee_demo" "$@"
