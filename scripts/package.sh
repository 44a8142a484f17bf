#!/usr/bin/env bash
# Builds the Debian package (Release, CPack): build/release/package/retrace_<version>_<arch>.deb.
# Install it with: sudo apt install ./build/release/package/retrace_*.deb
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
retrace_require_packages "${retrace_packages_package[@]}"
top=$(retrace_top)
cmake --preset release -S "$top" >/dev/null
cmake --build "$top/build/release"
rm -f "$top"/build/release/package/retrace_*.deb
(cd "$top/build/release" && cpack -G DEB >/dev/null)
ls "$top"/build/release/package/retrace_*.deb
