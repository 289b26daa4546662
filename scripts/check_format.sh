#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is formatted as .clang-format
# says (installs clang-format when it is missing). With --fix, formats them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if ! command -v clang-format >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang-format
fi
mode=(--dry-run -Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
status=0
# Sources with an extension, and the extension-less headers of the platform API.
git ls-files '*.cc' '*.h' '*.c' | xargs clang-format "${mode[@]}" || status=1
for f in $(git ls-files host/include | grep -v '\.[a-z]*$'); do
  if [ "${1:-}" = "--fix" ]; then
    clang-format --assume-filename=x.h "$f" >"$f.fmt" && mv "$f.fmt" "$f"
  else
    clang-format --assume-filename=x.h "$f" | diff -q "$f" - >/dev/null || { echo "$f: not formatted"; status=1; }
  fi
done
[ $status -eq 0 ] && echo "format: every file is formatted"
exit $status
