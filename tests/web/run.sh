#!/usr/bin/env bash
# The web build in a real browser: builds the web preset, serves its folder on 127.0.0.1,
# and lets check.mjs drive the system chromium through it (start click, title picture
# against the headless program's frame at the same show time, sound that is not silence,
# the control bar showing and hiding, pause silencing the sound and holding the time, steps,
# volume and mute, M by its label, keys left to the browser, a link to the moment, play again;
# seeking by a key, on the bar (and what the bar then says) and from a start time in the
# address, landing on the headless program's picture of that moment; a refused
# module and a dropped one, ESC); then controls_check.mjs, the controls a video player has
# (the help, the browser's keys, a paused seek, Page Down twice, a drag on the bar, clicks on
# the picture, F12, #t=1m05s and a new #t=, the page on a phone). Arguments go on to
# check.mjs (--play-seconds S
# plays longer and reports the frame times). Pictures and the figures land in
# build/web/check/. Before the browser starts, the native program's work per frame over
# the whole show is printed, to set beside the figures the check prints at the end. Then
# playback.mjs: a start time in the address with sound, a picture for every retrace over a
# minute, and the sound unbroken with the page's thread held by other work and with the
# processor slowed (RETRACE_WEB_PLAYBACK=0 leaves it out, for a quick run).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$top"

missing=()
command -v emcc >/dev/null || missing+=(emscripten)
command -v chromium >/dev/null || missing+=(chromium)
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
        apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
    else
        echo "web check: missing packages; run: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

cmake --preset web >/dev/null
cmake --build --preset web
# The native program renders the reference frames.
cmake --preset release >/dev/null
cmake --build build/release --target retrace

out=build/web/check
rm -rf "$out"
mkdir -p "$out"
build/release/app/retrace --headless --seconds 8 --frames "$out/headless" >/dev/null
# And those around the moment the check seeks to.
build/release/app/retrace --headless --from 64.5 --seconds 3 --frames "$out/headless-seek" >/dev/null
# What the command line says of the test tone (one feature not kept), and the line it refuses
# a cut XM with: the page must say the same.
(cd tests/web && ../../build/release/app/retrace --headless --soundtrack --seconds 0.1 --module tone.xm \
    2>"$top/$out/kept.txt" >/dev/null)
head -c 100 tests/web/tone.xm >"$out/cut.xm"
if (cd "$out" && ../../release/app/retrace --headless --seconds 1 --module cut.xm 2>refused.txt >/dev/null); then
    echo "web check: the program did not refuse $out/cut.xm" >&2
    exit 1
fi

# Native, for the page's work per frame: the command line's headless show with its sound
# made and written (the whole show, wall clock per retrace, start-up included), with the
# module the check plays for most of its frames and with the embedded one.
native_per_frame() {
    local start end
    start=$(date +%s%N)
    build/release/app/retrace --headless --quiet --wav "$out/native.wav" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    python3 -c "import os, sys; retraces = (os.path.getsize(sys.argv[1]) - 44) / 4 / 48000 * 60
print(f'{(int(sys.argv[3]) - int(sys.argv[2])) / 1e6 / retraces:.3f} ms over {retraces:.0f} retraces')" \
        "$out/native.wav" "$start" "$end"
    rm -f "$out/native.wav"
}
echo "native work per frame: with the test tone $(native_per_frame --module tests/web/tone.xm)," \
    "with the embedded module $(native_per_frame)"

if [[ ! -d tests/web/node_modules/playwright-core ]]; then
    npm install --prefix tests/web --no-audit --no-fund --loglevel=error >/dev/null
fi

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The server isolates the page from other origins (the two headers), which lets the page hand
# its sound to the worklet through shared memory; RETRACE_WEB_PLAIN_SERVER=1 serves it without
# them, as a plain static server does, for the page's other hand-over (a message per push).
python3 - "$port" build/web/site "${RETRACE_WEB_PLAIN_SERVER:-0}" >"$out/server.log" 2>&1 <<'EOF' &
import functools, http.server, sys
port, folder, plain = int(sys.argv[1]), sys.argv[2], sys.argv[3] == '1'
class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        if not plain:
            self.send_header('Cross-Origin-Opener-Policy', 'same-origin')
            self.send_header('Cross-Origin-Embedder-Policy', 'require-corp')
        super().end_headers()
http.server.ThreadingHTTPServer(('127.0.0.1', port), functools.partial(Handler, directory=folder)).serve_forever()
EOF
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/retrace.html')" 2>/dev/null && break
    sleep 0.1
done

node tests/web/check.mjs --url "http://127.0.0.1:$port/retrace.html" --chromium "$(command -v chromium)" \
    --frames "$out/headless" --seek-frames "$out/headless-seek" --out "$out" --module tests/web/tone.xm --module-notes "$out/kept.txt" \
    --refused-module "$out/cut.xm" --refused-message "$(cat "$out/refused.txt")" "$@"
# The controls as a video player's; the pictures of the help and of a phone-sized page land in
# build/web/check/ beside the others (docs/ has them from there).
node tests/web/controls_check.mjs --url "http://127.0.0.1:$port/retrace.html" --chromium "$(command -v chromium)" \
    --seek-frames "$out/headless-seek" --out "$out" --module tests/web/tone.xm \
    --refused-module "$out/cut.xm" --refused-message "$(cat "$out/refused.txt")"
if [[ ${RETRACE_WEB_PLAYBACK:-1} != 0 ]]; then
    node tests/web/playback.mjs --url "http://127.0.0.1:$port/retrace.html" --chromium "$(command -v chromium)"
fi
