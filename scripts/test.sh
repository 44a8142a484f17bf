#!/usr/bin/env bash
# Builds everything (Debug) and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
retrace_require_packages "${retrace_packages_test[@]}"
top=$(retrace_top)
cmake --preset debug -S "$top" >/dev/null
cmake --build "$top/build/debug"
ctest --test-dir "$top/build/debug" --output-on-failure -j "$(nproc)"
