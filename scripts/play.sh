#!/usr/bin/env bash
# Builds the show (Release) and plays it. Extra arguments go to retrace.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
retrace_require_packages "${retrace_packages_build[@]}" ffmpeg
top=$(retrace_top)
cmake --preset release -S "$top" >/dev/null
cmake --build "$top/build/release" --target retrace
exec "$top/build/release/app/retrace" "$@"
