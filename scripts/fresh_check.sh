#!/usr/bin/env bash
# fresh_check.sh: the README's commands on a bare Debian 12, run as a new user runs them.
#
# Makes a minimal Debian 12 (mmdebstrap's minbase, with git to clone with), clones the
# repository's HEAD into it and runs there, as root, one after the other: the test command,
# the play command with no display (it must render the whole show into a video), the package
# command, apt install of the package, retrace --version, man retrace, a short headless run
# of the installed program and apt remove; then nothing of the package may be left on disk.
# Each command must be one the README gives. The package is then checked with lintian, and
# installed alone into a second bare Debian 12, where the dependencies it declares must be
# enough to run it (the build root has them all from the build packages).
#
# The bare root (a tarball) and the Debian packages downloaded into it are kept between runs
# in $RETRACE_FRESH_CACHE (default /var/cache/retrace-fresh) and made again once a day old;
# every run unpacks the root afresh into a temporary folder under ${TMPDIR:-/var/tmp} and
# removes that folder at the end. The roots are used from a mount and process namespace of
# their own: their mounts, and any process started in them, end with it.
#
# Needs root (chroot, mounts), the network to Debian's archive, and mmdebstrap, lintian and
# git, which it installs when they are missing. Uncommitted changes are not checked.
set -euo pipefail

say() { echo "fresh check: $*"; }
fail() {
    echo "fresh check: $*" >&2
    exit 1
}
# A command in the root, with the plain environment of a login there: no display, nothing of
# the host's.
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
# A command run as the user runs it: a shell in the clone, its output in a log that is shown
# (its end) only when the command fails. Asked whether to go on (apt remove asks), the user
# says yes.
log_number=0
as_user() {
    log_number=$((log_number + 1))
    local log=/tmp/log-$log_number.txt
    if ! in_root bash -c "cd /root/retrace && { $1; } >$log 2>&1" <<<$'y\ny\ny'; then
        tail -n 40 "$root$log"
        fail "\`$1\` failed (its output above, the whole of it in $log of the root)"
    fi
    last_log=$root$log
}
step() { say "$* ($SECONDS s)"; }

# Everything on disk but the kernel's file systems, the package manager's own records and
# logs, and the temporary folders.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /var/lib/dpkg \
        -o -path /var/lib/apt -o -path /var/cache -o -path /var/log -o -path /tmp \) -prune -o -print |
        sort
}
# Fails when anything appeared on disk between $1 (a snapshot) and now, or a file the package
# listed ($2) is still there.
nothing_left() {
    snapshot >"$work/after.txt"
    local left
    left=$(comm -13 "$1" "$work/after.txt")
    [ -z "$left" ] || fail "left on disk after apt remove retrace: $left"
    local path
    while read -r path; do
        if [ -e "$root$path" ] && ! grep -qxF "$path" "$1"; then
            fail "$path is still there after apt remove retrace"
        fi
    done <"$2"
}

# --- in the namespace ------------------------------------------------------------------------

# The mounts a program expects (the namespace's own processes in /proc, a tmpfs for shared
# memory); they go with the namespace however it ends, and are taken down on the way out.
mount_root() {
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    trap 'umount "$root/dev/shm" "$root/proc"' EXIT
    # Package scripts may not start services in a root that has no system of its own.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
}

# The README's commands in the build root.
readme_commands() {
    # The lines of its sh blocks, without their comments and sudo (the user here is root).
    awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside' "$root/root/retrace/README.md" |
        sed -e 's/[[:space:]]#.*$//' -e 's/[[:space:]]*$//' -e 's/^sudo //'
}
readme_command() {
    readme_commands | grep -qxF -- "$1" || fail "the README gives no command \`$1\`"
    as_user "$1"
}
user_flow() {
    mount_root
    step "a clone of $commit"
    in_root git -c advice.detachedHead=false clone -q /tmp/retrace.bundle /root/retrace

    step "bash scripts/test.sh"
    readme_command "bash scripts/test.sh"
    grep -E "tests passed|tests failed" "$last_log"

    step "bash scripts/play.sh, with no display"
    readme_command "bash scripts/play.sh"
    grep '^retrace' "$last_log"
    [ -f "$root/root/retrace/retrace.mp4" ] || fail "the play command rendered no retrace.mp4"
    local end length
    end=$(in_root /root/retrace/build/release/app/retrace --list-scenes | sed -n 's/^The show ends at \([0-9]*\):\([0-9.]*\)\.$/\1 \2/p')
    length=$(in_root ffprobe -v error -show_entries format=duration -of csv=p=0 /root/retrace/retrace.mp4)
    say "retrace.mp4: $(in_root ffprobe -v error -show_entries stream=codec_name -of csv=p=0 \
        /root/retrace/retrace.mp4 | paste -sd+), $length s; the show ends at ${end/ /:}"
    awk -v length_s="$length" -v end="$end" 'BEGIN { split(end, t, " "); d = length_s - (60 * t[1] + t[2]);
        exit !(d > -0.1 && d < 0.1) }' || fail "retrace.mp4 lasts $length s, not the whole show"
    rm "$root/root/retrace/retrace.mp4"

    step "bash scripts/package.sh"
    readme_command "bash scripts/package.sh"
    local deb
    deb=./build/release/package/$(basename "$(tail -n 1 "$last_log")")
    [ -f "$root/root/retrace/$deb" ] || fail "the package command made no $deb"
    say "$deb, $(stat -c %s "$root/root/retrace/$deb") bytes"

    snapshot >"$work/before.txt"
    step "apt install $deb"
    readme_command "apt install $deb"
    in_root dpkg-query -W -f='retrace ${Version}, Installed-Size ${Installed-Size} KiB, Depends: ${Depends}\n' retrace
    in_root dpkg -L retrace >"$work/files.txt"
    local path
    while read -r path; do
        [ -e "$root$path" ] || fail "dpkg lists $path, but it is not on disk"
    done <"$work/files.txt"

    step "the installed program"
    readme_command "retrace --version"
    cat "$last_log"
    grep -qF "(git $(git -C "$root/root/retrace" describe --always --abbrev=10 --exclude='*'))" "$last_log" ||
        fail "retrace --version names another revision than the clone's"
    grep -qF 'man retrace' "$root/root/retrace/README.md" || fail "the README names no \`man retrace\`"
    in_root sh -c 'man --warnings -P cat retrace 2>&1 >/dev/null | grep . && exit 1; MANWIDTH=80 man -P cat retrace | head -n 4'
    mkdir "$root/root/run"
    readme_commands | grep -qxF "retrace --headless --seconds 2 --frames out" ||
        fail "the README gives no command \`retrace --headless --seconds 2 --frames out\`"
    in_root sh -c 'cd /root/run && retrace --headless --seconds 2 --frames out --quiet'
    local frames
    frames=$(find "$root/root/run/out" -name '*.png' | wc -l)
    say "retrace --headless --seconds 2 --frames out: $frames PNG frames"
    [ "$frames" -eq 120 ] || fail "2 s at 60 Hz are 120 frames, not $frames"
    rm -r "$root/root/run"
    # The README as installed shows only pictures that come with it; other links leave.
    local doc=/usr/share/doc/retrace link
    while read -r link; do
        case $link in
        https://* | http://* | '#'*) ;;
        *) [ -f "$root$doc/$link" ] || fail "the installed README links $link, which the package does not carry" ;;
        esac
    done < <(grep -o '](\([^)]*\))' "$root$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u)
    in_root desktop-file-validate /usr/share/applications/org.retrace.retrace.desktop
    in_root appstreamcli validate --no-net /usr/share/metainfo/org.retrace.retrace.metainfo.xml

    step "apt remove retrace"
    readme_command "apt remove retrace"
    nothing_left "$work/before.txt" "$work/files.txt"
    say "installed, ran and removed: nothing of the package left"
}

# The package alone in the bare root: its dependencies, then it.
package_alone() {
    mount_root
    local deb=/tmp/$1
    in_root apt-get update -qq
    # The dependencies first, so that what their own scripts leave (users, caches) is not taken
    # for the package's.
    in_root apt-get satisfy -y -qq "$(dpkg-deb -f "$root$deb" Depends)" >"$work/apt.log" 2>&1 ||
        { tail -n 30 "$work/apt.log"; fail "the package's dependencies did not install"; }
    snapshot >"$work/before.txt"
    in_root apt install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
        { tail -n 30 "$work/apt.log"; fail "apt install $deb failed"; }
    in_root dpkg -L retrace >"$work/files.txt"
    in_root retrace --version
    in_root sh -c 'cd /tmp && retrace --headless --seconds 1 --wav one.wav --quiet && rm one.wav'
    # The window opens SDL only at run time, through the package's dependency on it.
    in_root sh -c 'SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy retrace --seconds 1 --quiet'
    in_root sh -c 'cd /tmp && xm2mxm soundtrack.xm soundtrack.mxm --strict && retrace --module soundtrack.mxm --headless --seconds 1 --quiet && rm soundtrack.mxm'
    in_root apt remove -y -qq retrace >"$work/apt.log" 2>&1 ||
        { tail -n 30 "$work/apt.log"; fail "apt remove retrace failed"; }
    nothing_left "$work/before.txt" "$work/files.txt"
}

if [ "${1:-}" = --in-namespace ]; then
    # (The script runs itself here, inside the namespace: $2 what to do, then the root, the work
    # folder, the seconds so far, the commit and the package.)
    root=$3 work=$4 SECONDS=$5 commit=$6
    set -E
    trap 'echo "fresh check: \`$BASH_COMMAND\` failed" >&2' ERR
    case $2 in
    user-flow) user_flow ;;
    package-alone) package_alone "$7" ;;
    esac
    exit 0
fi

# --- on the host -----------------------------------------------------------------------------

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || fail "needs root (chroots with mounts of their own); run it with sudo"
source "$top/scripts/common.sh"
retrace_require_packages mmdebstrap lintian git
commit=$(git -C "$top" rev-parse HEAD)
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
    say "uncommitted changes are not checked, only $commit"

cache=${RETRACE_FRESH_CACHE:-/var/cache/retrace-fresh}
tarball=$cache/bookworm-minbase.tar
mkdir -p "$cache/archives"
work=$(mktemp -d "${TMPDIR:-/var/tmp}/retrace-fresh.XXXXXX")
cleanup() {
    # The roots' mounts belong to the namespaces, which have ended; one left here would let rm
    # reach into the host's /proc.
    if grep -qF " $work/" /proc/self/mountinfo; then
        echo "fresh check: something is still mounted under $work; it stays" >&2
        return
    fi
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# The cache is made, and its packages read and added to, by one run at a time.
exec 9>"$cache/lock"
flock 9
if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
    step "a bare Debian 12 into $tarball (mmdebstrap)"
    rm -f "$cache"/archives/*.deb "$cache/new.tar"
    # (mmdebstrap tells a tarball from a folder by the name's ending.)
    mmdebstrap --variant=minbase --include=git bookworm "$cache/new.tar" >"$work/mmdebstrap.log" 2>&1 ||
        { tail -n 30 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
    mv "$cache/new.tar" "$tarball"
else
    step "the bare Debian 12 of $(date -r "$tarball" '+%F %R') from $tarball"
fi
# A root unpacked afresh, with the host's name service and the packages of earlier runs.
unpack() {
    mkdir "$1"
    tar -xf "$tarball" -C "$1" --numeric-owner
    rm -f "$1/etc/resolv.conf"
    cp -L /etc/resolv.conf "$1/etc/resolv.conf"
    mkdir -p "$1/var/cache/apt/archives"
    cp -al "$cache/archives/." "$1/var/cache/apt/archives/" 2>/dev/null ||
        cp -a "$cache/archives/." "$1/var/cache/apt/archives/"
}
keep_archives() { cp -n "$1"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true; }
in_namespace() { unshare --mount --pid --fork --kill-child "$BASH" "${BASH_SOURCE[0]}" --in-namespace "$@"; }

root=$work/build-root
unpack "$root"
git -C "$top" bundle create --quiet "$root/tmp/retrace.bundle" HEAD
status=0
in_namespace user-flow "$root" "$work" "$SECONDS" "$commit" || status=$?
keep_archives "$root"
[ "$status" -eq 0 ] || exit "$status"

deb=$(ls "$root"/root/retrace/build/release/package/retrace_*.deb)
step "lintian $(basename "$deb")"
lintian --display-info --pedantic "$deb" >"$work/lintian.txt" 2>&1 || true
# The maintainer's address is the one the project has: it names no real mail host.
tags=$(grep -E '^[A-Z]: ' "$work/lintian.txt" || true)
if grep -E '^[EW]: ' <<<"$tags" | grep -vE '^[EW]: retrace: bogus-mail-host(-in-debian-changelog)? '; then
    fail "lintian found the errors and warnings above"
fi
echo "${tags:-no tag}"

root=$work/bare-root
unpack "$root"
cp "$deb" "$work/build-root/root/retrace/data/soundtrack.xm" "$root/tmp/"
step "the package alone in a bare Debian 12"
status=0
in_namespace package-alone "$root" "$work" "$SECONDS" "$commit" "$(basename "$deb")" || status=$?
keep_archives "$root"
[ "$status" -eq 0 ] || exit "$status"
step "the README's commands passed on a bare Debian 12; the package alone installed, ran and left nothing"
