#!/usr/bin/env bash
# install_test.sh DEB [SOURCE_DIR]: installs the Debian package DEB into a fresh minimal
# Debian 12 (debootstrap into a temporary folder), runs the programs there as a new user
# would, checks the manual page, the desktop entry and the metainfo with Debian's own
# tools, removes the package again and fails when anything of it is left on disk.
# With RETRACE_PACKAGE_TEST_SOURCE=1 it also builds SOURCE_DIR there from a copy with only
# the packages scripts/play.sh asks for (the README's play set-up), before the package test.
#
# Needs root (debootstrap and chroot) and debootstrap; without either it says so and skips.
# Everything it downloads stays in the temporary folder, which it removes at the end.
set -euo pipefail

deb=${1:?usage: install_test.sh DEB [SOURCE_DIR]}
source_dir=${2:-}
if [ "$(id -u)" -ne 0 ]; then
    echo "package test: skipped (installing into a fresh Debian needs root)"
    exit 0
fi
if ! command -v debootstrap >/dev/null; then
    echo "package test: skipped (debootstrap is not installed: sudo apt-get install debootstrap)"
    exit 0
fi
[ -f "$deb" ] || { echo "package test: no package $deb" >&2; exit 1; }

work=$(mktemp -d /tmp/retrace-package-test.XXXXXX)
root=$work/root
cleanup() {
    # A mount left inside would make rm reach into the host's /proc.
    if mountpoint -q "$root/proc"; then umount "$root/proc"; fi
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
started=$SECONDS
step() { echo "package test: $* ($((SECONDS - started)) s)"; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"; }
apt_quiet() { in_root apt-get -qq -o=Dpkg::Use-Pty=0 "$@" >"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log"; return 1; }; }

step "debootstrap of a minimal Debian 12 into $work"
debootstrap --variant=minbase bookworm "$root" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log"; exit 1; }
mount -t proc proc "$root/proc"
# No package's scripts may start a service in there (it would outlive the test).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
apt_quiet update

if [ "${RETRACE_PACKAGE_TEST_SOURCE:-0}" = 1 ] && [ -n "$source_dir" ]; then
    step "the README's play set-up from a copy of the source, with the play packages only"
    mkdir -p "$root/src"
    git -C "$source_dir" ls-files -z | (cd "$source_dir" && xargs -0 cp --parents -t "$root/src")
    read -ra packages < <(bash -c "source '$source_dir/scripts/common.sh'; echo \${retrace_packages_play[*]}")
    apt_quiet install -y --no-install-recommends "${packages[@]}"
    in_root sh -c 'cd /src && cmake --preset release >/dev/null && cmake --build --preset release >/tmp/build.log 2>&1' ||
        { tail -n 30 "$root/tmp/build.log"; exit 1; }
    in_root /src/build/release/app/retrace --version
    apt_quiet purge -y --autoremove "${packages[@]}"
    rm -rf "$root/src"
fi

# What a user has besides the package: the manual reader and Debian's two validators; and
# the package's dependencies, installed first so that what their own scripts leave (system
# users, caches) is not taken for the package's.
cp "$deb" "$root/tmp/"
apt_quiet install -y --no-install-recommends man-db desktop-file-utils appstream
apt_quiet satisfy -y "$(dpkg-deb -f "$deb" Depends)"
# Everything on disk before the package, but the package manager's own records and logs.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /var/lib/dpkg -o -path /var/lib/apt \
        -o -path /var/cache -o -path /var/log -o -path /tmp \) -prune -o -print | sort
}
snapshot >"$work/before.txt"

step "apt-get install ./$(basename "$deb")"
apt_quiet install -y "/tmp/$(basename "$deb")"
in_root dpkg-query -W -f='retrace ${Version}, Installed-Size ${Installed-Size} KiB, Depends: ${Depends}\n' retrace
in_root dpkg -L retrace >"$work/files.txt"
missing=0
while read -r path; do
    [ -e "$root$path" ] || { echo "package test: dpkg lists $path but it is not on disk"; missing=1; }
done <"$work/files.txt"
[ "$missing" = 0 ]

step "the programs"
in_root retrace --version
mkdir -p "$root/tmp/run"
in_root sh -c 'cd /tmp/run && retrace --headless --seconds 2 --frames out'
frames=$(find "$root/tmp/run/out" -name '*.png' | wc -l)
echo "package test: retrace --headless --seconds 2 --frames out wrote $frames PNG frames"
[ "$frames" -ge 120 ]
cp "$(dirname "$0")/../../data/soundtrack.xm" "$root/tmp/run/"
in_root sh -c 'cd /tmp/run && xm2mxm soundtrack.xm soundtrack.mxm --strict && retrace --module soundtrack.mxm --headless --seconds 1'
echo "package test: xm2mxm converted the show's XM ($(stat -c %s "$root/tmp/run/soundtrack.mxm") bytes) and retrace played it"
# The window opens SDL only at run time, through the package's dependency on it.
in_root sh -c 'cd /tmp/run && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy retrace --seconds 1 --quiet'
echo "package test: the window (SDL's dummy drivers) found SDL and played 1 s"
in_root sh -c 'man --warnings -P cat retrace 2>&1 >/dev/null | grep . && exit 1; man -P cat retrace | head -n 3'
in_root sh -c 'man --warnings -P cat xm2mxm 2>&1 >/dev/null | grep . && exit 1; true'
in_root desktop-file-validate /usr/share/applications/org.retrace.retrace.desktop
in_root appstreamcli validate --no-net /usr/share/metainfo/org.retrace.retrace.metainfo.xml
rm -rf "$root/tmp/run"

step "apt-get remove retrace"
apt_quiet remove -y retrace
snapshot >"$work/after.txt"
left=$(comm -13 "$work/before.txt" "$work/after.txt")
if [ -n "$left" ]; then
    echo "package test: left on disk after removing the package:"
    echo "$left"
    exit 1
fi
while read -r path; do
    if [ -e "$root$path" ] && ! grep -qxF "$path" "$work/before.txt"; then
        echo "package test: $path is still there"
        exit 1
    fi
done <"$work/files.txt"
step "installed, ran and removed; nothing left behind"
