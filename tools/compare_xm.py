#!/usr/bin/env python3
"""Compares how an XM sounds through this program's converter and player against another XM
player (openmpt123, Debian package `openmpt123`, at linear interpolation).

    tools/compare_xm.py SONG.xm [--seconds N] [--build build/debug] [--keep DIR]

It runs `xm2mxm` on the song and sums up its reports (approximated and not kept, with their
places), counts what the XM uses (effects by kind, volume-column commands, envelopes), renders
the song with `retrace --soundtrack --headless` and with openmpt123, and compares the two:

- loudness over time: the RMS of every 0.5 s window in dB (floored at -60 dBFS) and the Pearson
  correlation of the two series, after the best lag within one second (printed) is applied;
  1.0 means the song gets loud and quiet where the other player's does;
- spectrum: the average power in third-octave bands from 50 Hz to 16 kHz, each render
  normalised to its own total, and the mean absolute difference of the bands in dB (0 = the
  same balance of low and high; the overall level difference is printed apart).

Without --seconds both renders are as long as `retrace` plays the song once. Only the
standard library is used; the FFT is a plain radix-2 one over at most 256 frames, so a song
of a few minutes takes some seconds.
"""

import argparse
import array
import cmath
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

WINDOW_S = 0.5
FLOOR_DB = -60.0
FFT_SIZE = 4096
MAX_FRAMES = 256


def fail(message):
    print("compare_xm: " + message, file=sys.stderr)
    sys.exit(1)


# --- what the XM uses ----------------------------------------------------------------------

VOLUME_KINDS = {
    0x6: "volume slide down (volume column)",
    0x7: "volume slide up (volume column)",
    0x8: "fine volume slide down (volume column)",
    0x9: "fine volume slide up (volume column)",
    0xA: "vibrato speed (volume column)",
    0xB: "vibrato (volume column)",
    0xC: "set panning (volume column)",
    0xD: "panning slide left (volume column)",
    0xE: "panning slide right (volume column)",
    0xF: "tone portamento (volume column)",
}


def xm_usage(data):
    """Counts of the cells of every played pattern by effect kind, and instrument features."""
    if data[:17] != b"Extended Module: " or len(data) < 80:
        fail("not an XM module")
    header_size = struct.unpack_from("<I", data, 60)[0]
    length, _, channels, patterns, instruments, flags, speed, tempo = struct.unpack_from(
        "<8H", data, 64)
    orders = set(data[80:80 + length])
    usage = {}

    def count(kind, n=1):
        usage[kind] = usage.get(kind, 0) + n

    at = 60 + header_size
    for p in range(patterns):
        head, _, rows, packed = struct.unpack_from("<IBHH", data, at)
        q, end = at + head, at + head + packed
        played = p in orders
        while q < end:
            first = data[q]
            q += 1
            mask = first if first & 0x80 else 0x1F
            if not first & 0x80:
                q -= 1
            fields = []
            for bit in range(5):
                if mask & (1 << bit):
                    fields.append(data[q])
                    q += 1
                else:
                    fields.append(0)
            note, _, volume, effect, param = fields
            if not played:
                continue
            if 1 <= note <= 96:
                count("notes")
            if note == 97:
                count("key off (note)")
            if 0x10 <= volume <= 0x50:
                count("set volume (volume column)")
            elif volume >> 4 in VOLUME_KINDS:
                count(VOLUME_KINDS[volume >> 4])
            if effect or param:
                if effect == 14:
                    count("E%Xx" % (param >> 4))
                elif effect < 36:
                    count("%sxx" % "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[effect])
        at = end
    for _ in range(instruments):
        size = struct.unpack_from("<I", data, at)[0]
        samples = struct.unpack_from("<H", data, at + 27)[0]
        if samples:
            vol_type, pan_type = data[at + 233], data[at + 234]
            if vol_type & 1:
                count("volume envelope")
            if pan_type & 1:
                count("panning envelope")
            if data[at + 237]:
                count("auto-vibrato")
            if struct.unpack_from("<H", data, at + 239)[0]:
                count("fadeout")
            sample_header = struct.unpack_from("<I", data, at + 29)[0]
            total = sum(struct.unpack_from("<I", data, at + size + k * sample_header)[0]
                        for k in range(samples))
            at += size + samples * sample_header + total
        else:
            at += size
    info = {"channels": channels, "orders": length, "speed": speed, "tempo": tempo,
            "linear": bool(flags & 1)}
    return usage, info


# --- the converter's reports ---------------------------------------------------------------

PLACE = re.compile(r"^(.*?)(?: at (?:instrument|order|no order|pattern|row|channel) .*)?$")
MORE = re.compile(r"^(.*), (\d+) more places$")


def converter_reports(xm2mxm, song, out_mxm):
    run = subprocess.run([xm2mxm, song, out_mxm], capture_output=True, text=True)
    if run.returncode != 0:
        return None, run.stderr.strip().splitlines()[-1] if run.stderr.strip() else "failed"
    features = {}  # (loss, feature) -> places
    prefix = "xm2mxm: %s: " % song
    for line in run.stderr.splitlines():
        if not line.startswith(prefix):
            continue
        loss, _, text = line[len(prefix):].partition(": ")
        more = MORE.match(text)
        if more:
            key, n = (loss, more.group(1)), int(more.group(2))
        else:
            key, n = (loss, PLACE.match(text).group(1)), 1
        features[key] = features.get(key, 0) + n
    return features, None


# --- sound ---------------------------------------------------------------------------------

def read_mono(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            fail(path + " is not 16-bit")
        rate, channels = w.getframerate(), w.getnchannels()
        pcm = array.array("h")
        pcm.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        pcm.byteswap()
    if channels == 1:
        return [float(v) for v in pcm], rate
    return [(pcm[i] + pcm[i + 1]) * 0.5 for i in range(0, len(pcm) - 1, channels)], rate


def window_db(samples, size):
    out = []
    for start in range(0, len(samples) - size + 1, size):
        power = sum(v * v for v in samples[start:start + size]) / size
        out.append(max(FLOOR_DB, 10 * math.log10(power / 32768.0**2)) if power > 0 else FLOOR_DB)
    return out


def pearson(a, b):
    n = min(len(a), len(b))
    if n < 2:
        return float("nan")
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else float("nan")


def best_lag(ours, ref, rate):
    """Lag of `ours` behind `ref` in 10 ms steps within one second, by envelope correlation."""
    step = rate // 100
    a, b = window_db(ours, step), window_db(ref, step)
    best, best_r = 0, -2.0
    for lag in range(-100, 101):
        x = a[lag:] if lag >= 0 else a
        y = b if lag >= 0 else b[-lag:]
        r = pearson(x, y)
        if r == r and r > best_r:
            best, best_r = lag, r
    return best * step


def fft(values):
    n = len(values)
    x = [complex(v) for v in values]
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            x[i], x[j] = x[j], x[i]
    size = 2
    while size <= n:
        w_step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        twiddles = [w_step**k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                t = twiddles[k] * x[start + k + half]
                x[start + k + half] = x[start + k] - t
                x[start + k] = x[start + k] + t
        size *= 2
    return x


def band_spectrum(samples, rate):
    """Average power per third-octave band (50 Hz - 16 kHz), as dB of the total."""
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / FFT_SIZE) for i in range(FFT_SIZE)]
    frames = max(1, (len(samples) - FFT_SIZE) // FFT_SIZE)
    stride = max(1, frames // MAX_FRAMES)
    power = [0.0] * (FFT_SIZE // 2)
    for f in range(0, frames, stride):
        start = f * FFT_SIZE
        chunk = samples[start:start + FFT_SIZE]
        if len(chunk) < FFT_SIZE:
            break
        spectrum = fft([v * h for v, h in zip(chunk, hann)])
        for k in range(1, FFT_SIZE // 2):
            power[k] += abs(spectrum[k]) ** 2
    centres = [50 * 2 ** (i / 3) for i in range(int(3 * math.log2(16000 / 50)) + 1)]
    bands = []
    for c in centres:
        lo, hi = c * 2 ** (-1 / 6), c * 2 ** (1 / 6)
        k0 = max(1, int(lo * FFT_SIZE / rate))
        k1 = max(k0 + 1, int(hi * FFT_SIZE / rate))
        bands.append(sum(power[k0:k1]) + 1e-30)
    total = sum(bands)
    return [10 * math.log10(b / total) for b in bands], centres


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Compare an XM through retrace and openmpt123.")
    parser.add_argument("song")
    parser.add_argument("--seconds", type=float, help="render length (default: the song once)")
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "debug"),
                        help="build folder with tools/xm2mxm and app/retrace")
    parser.add_argument("--keep", help="keep the converted module and both WAVs in this folder")
    args = parser.parse_args()

    xm2mxm = os.path.join(args.build, "tools", "xm2mxm")
    retrace = os.path.join(args.build, "app", "retrace")
    for program in (xm2mxm, retrace):
        if not os.access(program, os.X_OK):
            fail("%s is missing (cmake --build %s --target xm2mxm retrace)" % (program, args.build))
    if shutil.which("openmpt123") is None:
        fail("openmpt123 is missing (Debian package openmpt123)")
    try:
        with open(args.song, "rb") as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (args.song, e.strerror))

    work = args.keep or tempfile.mkdtemp(prefix="compare_xm.")
    os.makedirs(work, exist_ok=True)
    mxm = os.path.join(work, "song.mxm")
    ours_wav, ref_wav = os.path.join(work, "ours.wav"), os.path.join(work, "other.wav")
    try:
        usage, info = xm_usage(data)
        print("song: %s (%d channels, %d orders, speed %d, tempo %d, %s frequencies)" % (
            args.song, info["channels"], info["orders"], info["speed"], info["tempo"],
            "linear" if info["linear"] else "Amiga"))
        print("used (cells of played patterns, or instruments):")
        for kind in sorted(usage):
            print("  %-42s %6d" % (kind, usage[kind]))

        features, error = converter_reports(xm2mxm, args.song, mxm)
        if features is None:
            print("converter refused: " + error)
            return 2
        for loss in ("approximated", "not kept"):
            chosen = {k[1]: n for k, n in features.items() if k[0] == loss}
            print("%s: %d features, %d places" % (loss, len(chosen), sum(chosen.values())))
            for name, n in sorted(chosen.items(), key=lambda kv: -kv[1]):
                print("  %-70s %6d" % (name, n))

        command = [retrace, "--soundtrack", "--headless", "--module", args.song, "--wav", ours_wav]
        if args.seconds:
            command += ["--seconds", "%g" % args.seconds]
        run = subprocess.run(command, capture_output=True, text=True)
        if run.returncode != 0:
            fail("retrace failed: " + (run.stderr.strip().splitlines() or ["?"])[-1])
        with wave.open(ours_wav, "rb") as w:
            seconds = w.getnframes() / w.getframerate()
        run = subprocess.run(["openmpt123", "--batch", "--quiet", "--filter", "2", "--no-float",
                              "--samplerate", "48000", "--end-time", "%g" % seconds, "--force",
                              "-o", ref_wav, args.song], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(ref_wav):
            fail("openmpt123 failed: " + (run.stderr.strip().splitlines() or ["?"])[-1])

        ours, rate = read_mono(ours_wav)
        ref, ref_rate = read_mono(ref_wav)
        if rate != ref_rate:
            fail("the renders have different rates (%d, %d)" % (rate, ref_rate))
        lag = best_lag(ours, ref, rate)
        if lag > 0:
            ours = ours[lag:]
        elif lag < 0:
            ref = ref[-lag:]
        n = min(len(ours), len(ref))
        ours, ref = ours[:n], ref[:n]
        size = int(WINDOW_S * rate)
        a, b = window_db(ours, size), window_db(ref, size)
        r = pearson(a, b)
        level = (sum(a) / len(a) - sum(b) / len(b)) if a and b else float("nan")
        spec_a, centres = band_spectrum(ours, rate)
        spec_b, _ = band_spectrum(ref, rate)
        diffs = [x - y for x, y in zip(spec_a, spec_b)]
        spectral = sum(abs(d) for d in diffs) / len(diffs)
        print("length: %.1f s, lag of ours: %+.0f ms" % (n / rate, 1000 * lag / rate))
        print("band (Hz) ours-other (dB): " + " ".join(
            "%d:%+.1f" % (round(c), d) for c, d in zip(centres, diffs)))
        print("loudness correlation (RMS per %.1f s): %.3f" % (WINDOW_S, r))
        print("mean level difference ours-other: %+.1f dB" % level)
        print("spectral difference (mean |dB| over third octaves): %.2f dB" % spectral)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
