#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in a build folder of their
# own (-DTEE_FUZZ=ON) and runs each for a bounded time from its committed
# seeds. Fails when a target crashes, hangs on one input or breaks one of
# its checks; the input that did it is kept under <build>/fuzz/artifacts and
# named in the output (replay: <build>/fuzz/<target> <input>).
#
#   scripts/fuzz.sh [SECONDS]    seconds per target (default 30)
#
# BUILD_DIR: the build folder (default build-fuzz); FUZZ_JOBS: targets run at
# the same time (default 4). Installs clang and the fuzzer runtime with
# apt-get when they are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-30}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: SECONDS must be a positive number, not '$seconds'" >&2
  exit 2
fi
build=${BUILD_DIR:-$top/build-fuzz}
jobs=${FUZZ_JOBS:-4}

# clang, and libFuzzer's runtime (libclang_rt.fuzzer, in Debian's
# libclang-rt-<version>-dev).
links_a_fuzzer() {
  local dir
  dir=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$dir/t.cc"
  clang++ -fsanitize=fuzzer "$dir/t.cc" -o "$dir/t" >/dev/null 2>&1
  local ok=$?
  rm -rf "$dir"
  return $ok
}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! command -v clang++ >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
fi
if ! links_a_fuzzer; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "libclang-rt-$major-dev"
  links_a_fuzzer || { echo "fuzz.sh: clang cannot link a libFuzzer program" >&2; exit 1; }
fi

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEE_FUZZ=ON >/dev/null
cmake --build "$build" -j8 --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz/artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts" "$work/tmp"

# One target: its seeds copied into a corpus of this run (the committed
# seeds are never written), then libFuzzer for $seconds seconds.
run_one() {
  local name=$1 seeds=$2 corpus="$work/corpus-$1"
  mkdir -p "$corpus"
  if [ "$seeds" != "-" ] && [ -d "$seeds" ]; then cp "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
  if TMPDIR="$work/tmp" "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" | tail -1), no failure"
  else
    echo "fuzz: $name FAILED:"
    grep -E 'ERROR|SUMMARY|runtime error|invariant|Test unit written' "$work/$name.log" | head -20 | sed 's/^/  /'
    return 1
  fi
}
export -f run_one
export build work artifacts seconds

echo "== fuzz: every target for $seconds s, $jobs at a time"
status=0
xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1"' <"$build/fuzz/targets.txt" || status=1
if [ $status -ne 0 ]; then
  echo "fuzz: failing inputs are in $artifacts"
fi
exit $status
