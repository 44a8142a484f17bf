#!/usr/bin/env bash
# Faults from outside, on the built program: a bad module, signals, outputs that cannot be
# written (a read-only folder, a full disk, /dev/full, a folder moved during the run), devices
# as output names, pipes as input and output, outputs that collide, too little or much memory,
# no music, an interrupted export, and the window's picture against its sound.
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

# --- SIGINT, SIGTERM and SIGHUP end the show as ESC does, outputs finished ---
# Job control on, so that the background run does not start with SIGINT ignored; and the
# signals set to their defaults for the program, for a script started where they are ignored
# (under nohup, or in the background of another script), which the program rightly leaves so.
set -m
for signal in INT TERM HUP; do
    # A length far beyond the song: it loops until the signal comes.
    env --default-signal "$retrace" --headless --soundtrack --seconds 100000 --wav "$work/sig.wav" --log-frames "$work/sig.csv" >/dev/null 2>"$work/err" &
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
# A signal whose default ends the program: nothing is left, and the program ends by it.
ulimit -c 0
for signal in QUIT USR1 USR2; do
    mkdir "$work/sig"
    (cd "$work/sig" && exec env --default-signal "$retrace" --headless --loop --frames f --wav w.wav --log-frames l.csv >/dev/null 2>"$work/err") &
    pid=$!
    sleep 2
    kill -"$signal" "$pid"
    wait "$pid" 2>/dev/null
    code=$?
    [[ $code == $((128 + $(kill -l "$signal"))) ]] || fail "SIG$signal: exit code $code"
    [[ $(cat "$work/err") == "retrace: stopped by SIG$signal; nothing written" ]] || fail "SIG$signal said: $(cat "$work/err")"
    [[ -z $(ls -A "$work/sig") ]] || fail "SIG$signal left $(ls -A "$work/sig")"
    rm -rf "$work/sig"
    echo "faults: SIG$signal ended the run with code $code, nothing left"
done
# The folder of the outputs moved during the run: it fails, and takes its files back there.
mkdir "$work/outputs"
(cd "$work" && exec "$retrace" --headless --loop --frames outputs/f --wav outputs/w.wav >/dev/null 2>"$work/err") &
pid=$!
sleep 2
mv "$work/outputs" "$work/moved"
wait "$pid"
code=$?
[[ $code == 1 && $(wc -l <"$work/err") == 1 ]] || fail "a moved folder: exit code $code: $(cat "$work/err")"
[[ -z $(ls -A "$work/moved") ]] || fail "a moved folder kept $(ls -A "$work/moved")"
rm -rf "$work/moved"
echo "faults: the outputs' folder moved: exit code $code, $(cat "$work/err")"
set +m

# --- devices as output names: written in place, never replaced ---
for option in --wav --log-frames --trace-music; do
    expect_refusal "" --headless --seconds 2 "$option" /dev/full
    [[ -c /dev/full ]] || fail "$option /dev/full replaced the device"
    "$retrace" --headless --seconds 2 "$option" /dev/null >/dev/null 2>&1 || fail "$option /dev/null failed"
    [[ -c /dev/null ]] || fail "$option /dev/null replaced the device"
done

# --- what trying to break it found: CODE, the first words on stderr, ARGS ---
mkfifo "$work/fifo"
mkdir "$work/cases"
xm=$top/data/soundtrack.xm
expect() { # CODE WORDS ARGS...: the exit code, one line beginning with WORDS (or none for "")
    local want=$1 words=$2
    shift 2
    (cd "$work/cases" && timeout 60 "$retrace" "$@" >"$work/out" 2>"$work/err")
    local code=$? lines
    lines=$(wc -l <"$work/err")
    [[ $code == "$want" ]] || fail "$* exited $code, not $want: $(cat "$work/err")"
    if [[ -z $words ]]; then
        [[ $lines == 0 ]] || fail "$* said: $(cat "$work/err")"
    else
        [[ $lines == 1 && $(cat "$work/err") == "retrace: $words"* ]] || fail "$* said: $(cat "$work/err")"
    fi
    echo "faults: $code ($*): $(cat "$work/err")"
}
expect 1 "$work/fifo: is not a regular file" --headless --module "$work/fifo" --wav a.wav
expect 0 "" --headless --soundtrack --seconds 1 --module <(cat "$xm")
expect 0 "" --headless --soundtrack --seconds 1 --module /dev/stdin <"$xm"
expect 1 ".: is a folder" --headless --module .
expect 1 "$top/README.md: not a module (neither the show's format nor XM)" --headless --module "$top/README.md"
expect 2 "--wav and --trace-music both name x" --headless --wav x --trace-music x
expect 2 "--frames and --log-frames both name ./d/../d" --headless --frames d --log-frames ./d/../d
expect 0 "" --headless --seconds 1 --memory-kib 4194304 --wav big.wav
expect 1 "" --headless --memory-kib 4775 --wav u.wav --log-frames u.csv --trace-music u.trace --frames u
expect 0 "no music: --memory-kib 5000 leaves too little memory" --headless --seconds 1 --memory-kib 5000
expect 0 "no music: --memory-kib 5100 leaves too little memory" --headless --seconds 1 --memory-kib 5100 --module "$xm"
expect 0 "no music: ULTRASND names port 220, but the card answers at 240" --headless --seconds 1 --env ULTRASND=220,3,3,7,7
expect 0 "no music: the ULTRASND setting names no port" --headless --seconds 1 --env ULTRASND=240
expect 0 "" --headless --seconds 1 --silent
expect 1 "cannot write $work/cases: is a folder" --headless --seconds 1 --wav "$work/cases"
[[ $(ls "$work/cases") == big.wav ]] || fail "the cases left: $(ls "$work/cases")"
wav_complete "$work/cases/big.wav" || fail "--memory-kib 4194304: the WAV is not finished"

# A WAV into a pipe: the streaming sizes, all the data, exit code 0.
"$retrace" --headless --seconds 1 --wav /dev/stdout 2>"$work/err" | cat >"$work/piped.wav"
code=${PIPESTATUS[0]}
[[ $code == 0 ]] || fail "--wav /dev/stdout | cat: exit code $code: $(cat "$work/err")"
python3 - "$work/piped.wav" <<'PY' || fail "the piped WAV is not a streamed WAV of 1 s"
import struct, sys, os
b = open(sys.argv[1], 'rb').read(44)
ok = b[:4] == b'RIFF' and struct.unpack('<I', b[4:8])[0] == 0xFFFFFFFF and os.path.getsize(sys.argv[1]) == 44 + 192000
sys.exit(0 if ok else 1)
PY
echo "faults: --wav /dev/stdout | cat: exit code $code, $(stat -c %s "$work/piped.wav") bytes"
# A reader that goes early: the write fails as any does, and the other outputs go.
"$retrace" --headless --seconds 10 --wav /dev/stdout --log-frames "$work/head.csv" 2>"$work/err" | head -c 1000 >/dev/null
code=${PIPESTATUS[0]}
[[ $code == 1 && $(tail -1 "$work/err") == "retrace: cannot write /dev/stdout: Broken pipe" ]] ||
    fail "--wav /dev/stdout | head: exit code $code: $(cat "$work/err")"
[[ -z $(find "$work" -maxdepth 1 -name 'head.csv*') ]] || fail "--wav /dev/stdout | head left the frame log"
echo "faults: --wav /dev/stdout | head: exit code $code, $(tail -1 "$work/err")"

# Two runs writing one WAV at once: both end well, and the WAV is whole.
for n in 1 2; do "$retrace" --headless --soundtrack --seconds 30 --wav "$work/same.wav" >/dev/null 2>"$work/err$n" & done
wait -n || fail "one of two runs on one WAV failed: $(cat "$work/err1" "$work/err2")"
wait -n || fail "one of two runs on one WAV failed: $(cat "$work/err1" "$work/err2")"
wav_complete "$work/same.wav" || fail "two runs on one WAV: it is not whole"
[[ -z $(find "$work" -maxdepth 1 -name 'same.wav.*') ]] || fail "two runs on one WAV left $(ls "$work")"
echo "faults: two runs on one WAV: both ended, the WAV is whole"

# Ctrl+C at any moment of --export-assets: a whole folder or none, no temporary one.
set -m
for delay in 0.05 0.2 0.3 0.4 0.5 0.7 1; do
    rm -rf "$work/assets"
    env --default-signal "$retrace" --export-assets "$work/assets" >/dev/null 2>"$work/err" &
    pid=$!
    sleep "$delay"
    kill -INT "$pid" 2>/dev/null
    wait "$pid"
    code=$?
    if [[ -e $work/assets ]]; then
        [[ $code == 0 && -f $work/assets/manifest.json ]] || fail "export stopped after $delay s left a partial folder (exit $code)"
    else
        [[ $code == 130 ]] || fail "export stopped after $delay s: exit code $code, not 130"
    fi
    left=$(find "$work" -maxdepth 1 -name 'assets.*')
    [[ -z $left ]] || fail "export stopped after $delay s left $left"
    echo "faults: export stopped after $delay s: exit code $code, $(ls "$work/assets" 2>/dev/null | wc -l) files"
done
set +m

# The window: no picture before its sound, the largest offset under a 60 Hz frame.
report=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RETRACE_SYNC_REPORT=1 timeout 60 "$retrace" --seconds 15 2>&1 >/dev/null |
    grep "picture against sound")
if [[ -n $report ]]; then
    largest=$(sed 's/.*largest \([0-9.]*\) ms.*/\1/' <<<"$report")
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 16.7 else 1)" "$largest" || fail "window: $report"
    echo "faults: window: $report"
else
    echo "faults: skipped the window's picture against sound (no window front end or audio here)"
fi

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
