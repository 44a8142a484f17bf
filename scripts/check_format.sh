#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says (Debian 12's
# clang-format, version 14). With --fix it formats them instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
retrace_require_packages clang-format
top=$(retrace_top)
cd "$top"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$log"; then
  grep -m 20 'error:' "$log" || true
  echo "format: files differ from .clang-format; run bash scripts/check_format.sh --fix"
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
