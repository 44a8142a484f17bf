#!/usr/bin/env bash
# Faults from outside, on the built program: a bad module, SIGINT and SIGTERM, outputs that
# cannot be written (a read-only folder, a full disk, /dev/full), and devices as output names.
# Each failure must give one line on stderr and exit code 1, and leave nothing under the
# asked name. Usage: faults.sh PATH/TO/retrace
# Read-only and full folders are small tmpfs mounts, made only when the script may mount
# (root); otherwise those cases are skipped and said so.
set -uo pipefail
retrace=$(realpath "$1")
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
mounts=()
cleanup() {
    for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "faults: FAIL: $*"
    failures=$((failures + 1))
}

# expect_refusal NAME_THAT_MUST_NOT_EXIST ARGS...: exit code 1, exactly one line on stderr.
expect_refusal() {
    local left=$1
    shift
    "$retrace" "$@" >"$work/out" 2>"$work/err"
    local code=$?
    local lines
    lines=$(wc -l <"$work/err")
    [[ $code == 1 ]] || fail "$* exited $code, not 1"
    [[ $lines == 1 ]] || fail "$* said $lines lines: $(cat "$work/err")"
    if [[ -n $left && -e $left && ! -c $left ]]; then fail "$* left $left behind"; fi
    echo "faults: refused ($*): $(cat "$work/err")"
}

# A WAV whose RIFF and data sizes match the file: finished, not cut off.
wav_complete() {
    python3 - "$1" <<'PY'
import struct, sys, os
b = open(sys.argv[1], 'rb').read(44)
riff, data = struct.unpack('<I', b[4:8])[0], struct.unpack('<I', b[40:44])[0]
size = os.path.getsize(sys.argv[1])
sys.exit(0 if b[:4] == b'RIFF' and riff == size - 8 and data == size - 44 and data > 0 else 1)
PY
}

# --- a module from outside ---
python3 -c "
import sys; open(sys.argv[1], 'wb').write(b'MXM\0' + bytes(1868))" "$work/empty.mxm"
expect_refusal "$work/a.wav" --headless --module "$work/empty.mxm" --wav "$work/a.wav"
grep -q "song_length 0" "$work/err" || fail "the refusal does not name song_length: $(cat "$work/err")"
expect_refusal "" --headless --module "$work/missing.mxm"
"$retrace" --headless --soundtrack --seconds 2 --module "$top/data/soundtrack.xm" --wav "$work/xm.wav" 2>"$work/err" >/dev/null ||
    fail "the source XM did not play: $(cat "$work/err")"

# --- SIGINT and SIGTERM end the show as ESC does, outputs finished ---
# Job control on, so that the background run does not start with SIGINT ignored.
set -m
for signal in INT TERM; do
    # A length far beyond the song: it loops until the signal comes.
    "$retrace" --headless --soundtrack --seconds 100000 --wav "$work/sig.wav" --log-frames "$work/sig.csv" >/dev/null 2>"$work/err" &
    pid=$!
    sleep 2
    kill -"$signal" "$pid"
    wait "$pid"
    code=$?
    [[ $code == 0 ]] || fail "SIG$signal: exit code $code, not 0"
    wav_complete "$work/sig.wav" || fail "SIG$signal: the WAV is not finished"
    [[ -s $work/sig.csv && ! -e $work/sig.csv.part ]] || fail "SIG$signal: the frame log is not finished"
    echo "faults: SIG$signal ended the run with code $code, WAV and frame log finished"
done
set +m

# --- devices as output names: written in place, never replaced ---
for option in --wav --log-frames --trace-music; do
    expect_refusal "" --headless --seconds 2 "$option" /dev/full
    [[ -c /dev/full ]] || fail "$option /dev/full replaced the device"
    "$retrace" --headless --seconds 2 "$option" /dev/null >/dev/null 2>&1 || fail "$option /dev/null failed"
    [[ -c /dev/null ]] || fail "$option /dev/null replaced the device"
done

# --- a read-only folder and a full disk ---
mount_tmpfs() { # DIR OPTIONS
    mkdir -p "$1"
    mount -t tmpfs -o "$2" tmpfs "$1" 2>/dev/null || return 1
    mounts+=("$1")
}
render=()
if "$retrace" --help | grep -q -- --render && command -v ffmpeg >/dev/null; then render=(--render); fi
if mount_tmpfs "$work/ro" ro,size=64k && mount_tmpfs "$work/full" size=160k; then
    for dir in "$work/ro" "$work/full"; do
        expect_refusal "$dir/f" --headless --seconds 2 --frames "$dir/f"
        expect_refusal "$dir/e" --export-assets "$dir/e"
        if [[ ${#render[@]} == 1 ]]; then expect_refusal "$dir/v.mp4" --render "$dir/v.mp4" --seconds 4 --quiet; fi
    done
    expect_refusal "$work/ro/a.wav" --headless --seconds 2 --wav "$work/ro/a.wav"
    expect_refusal "$work/full/a.wav" --headless --seconds 10 --wav "$work/full/a.wav"
    # A folder that was there keeps what it held; only this run's frames go.
    mkdir "$work/full/kept" && echo mine >"$work/full/kept/notes.txt"
    expect_refusal "" --headless --seconds 2 --frames "$work/full/kept"
    [[ $(ls "$work/full/kept") == notes.txt ]] || fail "the existing folder holds $(ls "$work/full/kept")"
    left=$(find "$work/ro" "$work/full" -mindepth 1 -not -path "$work/full/kept*" | head -5)
    [[ -z $left ]] || fail "left behind: $left"
else
    echo "faults: skipped the read-only and full folders (cannot mount a tmpfs here)"
fi

if ((failures)); then
    echo "faults: $failures failures"
    exit 1
fi
echo "faults: all passed"
