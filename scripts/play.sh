#!/usr/bin/env bash
# Builds the show and its tools (Release) and plays it. Extra arguments go to retrace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
retrace_require_packages "${retrace_packages_play[@]}"
top=$(retrace_top)
cmake --preset release -S "$top" >/dev/null
cmake --build "$top/build/release"
exec "$top/build/release/app/retrace" "$@"
