#!/usr/bin/env python3
"""Compares how XM songs sound through this program's converter and player against two other
XM players: openmpt123 (Debian package `openmpt123`) and libxmp's `xmp` (package `xmp`), both at
linear interpolation.

    tools/compare_xm.py SONG.xm|FOLDER... [--seconds 60] [--build build/debug] [--jobs N]
                        [--keep DIR] [--details]

For every song it runs `xm2mxm` (what the converter approximates or does not keep), renders the
song for --seconds with `retrace --soundtrack --headless --module`, with openmpt123 (repeating
for ever, as the show's player does) and with xmp (looping), and compares each pair of renders:

- alignment: the other players round every tick to whole output samples and our player times
  its ticks with the PC's timer, so the renders drift apart over a minute. Each render is cut
  into pieces of 10 s (from 0.5 s on, the renders being a second longer, so that either may
  start late), and each piece is aligned on its own: the lag, within 0.25 s of the
  previous piece's (of 0 for the first), that best correlates the 10 ms loudness curves. The
  bound keeps a repetitive song from being matched a bar off;
- loudness: the RMS of every 50 ms window in dB (floored at -60 dBFS) over all aligned pieces,
  and the Pearson correlation of the two curves (1.0: loud and quiet at the same moments);
- spectrum, pitch-sensitive: per aligned piece, the power spectrum averaged over the piece
  (FFTs of 16384 points), summed into bands a quarter of a semitone wide from 400 Hz to 6 kHz,
  in dB less their mean within a semitone either side (what is left are the peaks of the
  partials, not the balance of low and high); the correlation of the two, averaged over the
  pieces. One render against itself played 2 cents flat scores 0.98, 4 cents 0.92, 10 cents
  0.73, a quarter of a semitone 0.2: a note off by more than the card's own error puts its
  partials into other bands, and this falls where the loudness curve does not.

One table line per song: the counts of the converter's reports, the loudness and spectrum
correlations of ours against openmpt123 (O) and xmp (X) and of the two references against each
other (R), then the medians and the songs that miss the goals (loudness against openmpt123 at
least 0.9; the median spectrum correlation against openmpt123 within 0.05 of the references'
median). --details prints the converter's reports per song. Only the standard library is used.
"""

import argparse
import array
import cmath
import concurrent.futures
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import wave

PIECE_S = 10.0
WINDOW_S = 0.05
LAG_STEP_S = 0.01
MAX_LAG_S = 0.25
LEAD_S = 2 * MAX_LAG_S  # the pieces start this late, so that either render may lag
FLOOR_DB = -60.0
FFT_SIZE = 16384
FFT_HOP_S = 0.5
SPECTRUM_LOW_HZ = 400.0
SPECTRUM_HIGH_HZ = 6000.0
BANDS_PER_SEMITONE = 4
RATE = 48000
LOUDNESS_GOAL = 0.9
SPECTRUM_GOAL = 0.05


def fail(message):
    print("compare_xm: " + message, file=sys.stderr)
    sys.exit(1)


# --- the converter's reports ---------------------------------------------------------------

PLACE = re.compile(r"^(.*?)(?: at (?:instrument|order|no order|pattern|row|channel) .*)?$")
MORE = re.compile(r"^(.*), (\d+) more places$")


def converter_reports(xm2mxm, song, out_mxm):
    """(loss, feature) -> places, or None and the refusal."""
    run = subprocess.run([xm2mxm, song, out_mxm], capture_output=True, text=True)
    if run.returncode != 0:
        lines = run.stderr.strip().splitlines()
        return None, lines[-1].split(": ", 2)[-1] if lines else "failed"
    features = {}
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


# --- rendering -----------------------------------------------------------------------------

def render(command, out):
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0 or not os.path.exists(out):
        lines = (run.stderr or run.stdout).strip().splitlines()
        raise RuntimeError("%s failed: %s" % (os.path.basename(command[0]),
                                              lines[-1] if lines else "exit %d" % run.returncode))


def read_mono(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getframerate() != RATE:
            raise RuntimeError(path + " is not 16-bit at 48 kHz")
        channels = w.getnchannels()
        pcm = array.array("h")
        pcm.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        pcm.byteswap()
    if channels == 1:
        return array.array("f", pcm)
    return array.array("f", ((pcm[i] + pcm[i + 1]) * 0.5 for i in range(0, len(pcm) - 1, 2)))


# --- measures ------------------------------------------------------------------------------

def window_db(samples, start, count, size):
    out = []
    scale = 1.0 / (32768.0 * 32768.0 * size)
    for k in range(count):
        a = start + k * size
        chunk = samples[max(0, a):max(0, a + size)]
        power = sum(v * v for v in chunk) * scale if len(chunk) == size else 0.0
        out.append(max(FLOOR_DB, 10 * math.log10(power)) if power > 0 else FLOOR_DB)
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
    if saa == 0 and sbb == 0:
        return 1.0 if ma == mb else float("nan")
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else 0.0


def piece_start(p):
    return int((LEAD_S + p * PIECE_S) * RATE)


def align(ours, ref):
    """For each piece of `ours`, the start in `ref` (in samples) that lines it up best."""
    step = int(LAG_STEP_S * RATE)
    piece = int(PIECE_S * RATE)
    lead = int(LEAD_S / LAG_STEP_S)
    pieces = (min(len(ours), len(ref)) - int(LEAD_S * RATE)) // piece
    a_all = window_db(ours, 0, len(ours) // step, step)
    b_all = window_db(ref, 0, len(ref) // step, step)
    per_piece = piece // step
    starts = []
    centre, reach = 0, int(MAX_LAG_S / LAG_STEP_S)
    for p in range(pieces):
        a = a_all[lead + p * per_piece:lead + (p + 1) * per_piece]
        best, best_r = centre, -2.0
        for lag in range(centre - reach, centre + reach + 1):
            first = lead + p * per_piece + lag
            if first < 0 or first + per_piece > len(b_all):
                continue
            r = pearson(a, b_all[first:first + per_piece])
            if r == r and r > best_r:
                best, best_r = lag, r
        starts.append(piece_start(p) + best * step)
        centre = best
    return starts


_twiddles = {}


def fft(values):
    n = len(values)
    if n not in _twiddles:
        bits = n.bit_length() - 1
        order = [int(format(i, "0%db" % bits)[::-1], 2) for i in range(n)]
        _twiddles[n] = (order, [cmath.exp(-2j * math.pi * k / n) for k in range(n // 2)])
    order, roots = _twiddles[n]
    x = [complex(values[i]) for i in order]
    size = 2
    while size <= n:
        half, stride = size // 2, n // size
        w = roots[::stride]
        for start in range(0, n, size):
            for k in range(half):
                t = w[k] * x[start + k + half]
                u = x[start + k]
                x[start + k] = u + t
                x[start + k + half] = u - t
        size *= 2
    return x


_hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / FFT_SIZE) for i in range(FFT_SIZE)]


def piece_spectrum(samples, start):
    """The power spectrum averaged over one piece, for the measure: in bands of a quarter of a
    semitone, in dB less their mean within a semitone either side."""
    k0 = int(SPECTRUM_LOW_HZ * FFT_SIZE / RATE)
    k1 = int(SPECTRUM_HIGH_HZ * FFT_SIZE / RATE) + 1
    power = [0.0] * (k1 - k0)
    hop = int(FFT_HOP_S * RATE)
    frames = 0
    for a in range(start, start + int(PIECE_S * RATE) - FFT_SIZE + 1, hop):
        if a < 0 or a + FFT_SIZE > len(samples):
            continue
        spectrum = fft([samples[a + i] * _hann[i] for i in range(FFT_SIZE)])
        for k in range(k0, k1):
            c = spectrum[k]
            power[k - k0] += c.real * c.real + c.imag * c.imag
        frames += 1
    if frames == 0:
        return None
    bands = int(12 * BANDS_PER_SEMITONE * math.log2(SPECTRUM_HIGH_HZ / SPECTRUM_LOW_HZ))
    band_power = [0.0] * bands
    for k in range(k0, k1):
        band = int(12 * BANDS_PER_SEMITONE * math.log2(k * RATE / FFT_SIZE / SPECTRUM_LOW_HZ))
        if 0 <= band < bands:
            band_power[band] += power[k - k0]
    top = max(band_power) or 1.0
    db = [10 * math.log10(max(p / top, 1e-6)) for p in band_power]
    # Less the spectrum's smooth outline, so that what is correlated is where the partials
    # lie, not the balance of low and high.
    sums = [0.0]
    for v in db:
        sums.append(sums[-1] + v)
    fine = []
    for i in range(len(db)):
        lo, hi = max(0, i - BANDS_PER_SEMITONE), min(len(db), i + BANDS_PER_SEMITONE + 1)
        fine.append(db[i] - (sums[hi] - sums[lo]) / (hi - lo))
    return fine


def compare(ours, ref):
    """(loudness correlation, spectrum correlation) of two renders, piece by piece aligned."""
    starts = align(ours, ref)
    if not starts:
        return float("nan"), float("nan")
    size = int(WINDOW_S * RATE)
    per_piece = int(PIECE_S / WINDOW_S)
    a, b, spectra = [], [], []
    for p, start in enumerate(starts):
        a += window_db(ours, piece_start(p), per_piece, size)
        b += window_db(ref, start, per_piece, size)
        sa, sb = piece_spectrum(ours, piece_start(p)), piece_spectrum(ref, start)
        if sa and sb:
            spectra.append(pearson(sa, sb))
    spectrum = sum(spectra) / len(spectra) if spectra else float("nan")
    return pearson(a, b), spectrum


def measure_song(song, tools, seconds, keep):
    name = os.path.basename(song)
    work = os.path.join(keep, os.path.splitext(name)[0]) if keep else tempfile.mkdtemp(
        prefix="compare_xm.")
    os.makedirs(work, exist_ok=True)
    result = {"song": name}
    try:
        features, error = converter_reports(tools["xm2mxm"], song, os.path.join(work, "song.mxm"))
        if features is None:
            result["refused"] = error
            return result
        result["features"] = features
        ours, openmpt, xmp = (os.path.join(work, n) for n in ("ours.wav", "openmpt.wav", "xmp.wav"))
        length = str(int(math.ceil(seconds + 2 * LEAD_S)))  # whole seconds: xmp takes no others
        render([tools["retrace"], "--soundtrack", "--headless", "--quiet", "--module", song,
                "--wav", ours, "--seconds", length], ours)
        render(["openmpt123", "--batch", "--quiet", "--filter", "2", "--no-float", "--samplerate",
                str(RATE), "--repeat", "-1", "--end-time", length, "--force", "-o",
                openmpt, song], openmpt)
        render(["xmp", "--norc", "--nocmd", "--quiet", "--driver", "wav", "-o", xmp,
                "--frequency", str(RATE), "--interpolation", "linear", "--loop", "--time",
                length, song], xmp)
        o, x = read_mono(openmpt), read_mono(xmp)
        s = read_mono(ours)
        result["O"] = compare(s, o)
        result["X"] = compare(s, x)
        result["R"] = compare(o, x)
    except RuntimeError as e:
        result["refused"] = str(e)
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    return result


def songs_of(paths):
    songs = []
    for path in paths:
        if os.path.isdir(path):
            songs += sorted(os.path.join(path, f) for f in os.listdir(path)
                            if f.lower().endswith(".xm"))
        elif os.path.isfile(path):
            songs.append(path)
        else:
            fail("%s: no such file or folder" % path)
    if not songs:
        fail("no .xm songs in " + " ".join(paths))
    return songs


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Compare XM songs through retrace, openmpt123 "
                                     "and xmp.")
    parser.add_argument("songs", nargs="+", help="XM files or folders of them")
    parser.add_argument("--seconds", type=float, default=60.0, help="render length (60)")
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "debug"),
                        help="build folder with tools/xm2mxm and app/retrace")
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                        help="songs measured at once")
    parser.add_argument("--keep", help="keep every converted module and render in this folder")
    parser.add_argument("--details", action="store_true", help="list the converter's reports")
    args = parser.parse_args()
    if not args.seconds >= 2 * PIECE_S:
        fail("--seconds must be at least %g" % (2 * PIECE_S))

    tools = {"xm2mxm": os.path.join(args.build, "tools", "xm2mxm"),
             "retrace": os.path.join(args.build, "app", "retrace")}
    for program in tools.values():
        if not os.access(program, os.X_OK):
            fail("%s is missing (cmake --build %s --target xm2mxm retrace)" % (program, args.build))
    for program, package in (("openmpt123", "openmpt123"), ("xmp", "xmp")):
        if shutil.which(program) is None:
            fail("%s is missing (Debian package %s)" % (program, package))
    songs = songs_of(args.songs)

    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(measure_song, songs, [tools] * len(songs),
                                [args.seconds] * len(songs), [args.keep] * len(songs)))

    width = max(len(r["song"]) for r in results)
    print("%-*s  %6s %6s  %-17s  %-17s" % (width, "song", "approx", "notkpt",
                                           "loudness O/X/R", "spectrum O/X/R"))
    measured = [r for r in results if "O" in r]
    for r in results:
        if "refused" in r:
            print("%-*s  refused: %s" % (width, r["song"], r["refused"]))
            continue
        places = {loss: sum(n for (l, _), n in r["features"].items() if l == loss)
                  for loss in ("approximated", "not kept")}
        print("%-*s  %6d %6d  %5.3f %5.3f %5.3f  %5.3f %5.3f %5.3f" % (
            width, r["song"], places["approximated"], places["not kept"],
            r["O"][0], r["X"][0], r["R"][0], r["O"][1], r["X"][1], r["R"][1]))
        if args.details:
            for (loss, feature), n in sorted(r["features"].items(), key=lambda kv: -kv[1]):
                print("    %-12s %6d  %s" % (loss, n, feature))
    if not measured:
        return 1

    def median(pair, index):
        values = [r[pair][index] for r in measured if r[pair][index] == r[pair][index]]
        return statistics.median(values) if values else float("nan")

    print("%-*s  %6s %6s  %5.3f %5.3f %5.3f  %5.3f %5.3f %5.3f" % (
        width, "median", "", "", median("O", 0), median("X", 0), median("R", 0),
        median("O", 1), median("X", 1), median("R", 1)))
    low = [r["song"] for r in measured if not r["O"][0] >= LOUDNESS_GOAL]
    refused = [r["song"] for r in results if "refused" in r]
    gap = median("R", 1) - median("O", 1)
    print("loudness below %.1f against openmpt123: %s" % (LOUDNESS_GOAL, ", ".join(low) or "none"))
    print("median spectrum correlation %.3f, the references' %.3f: %s" % (
        median("O", 1), median("R", 1), "within %.2f" % SPECTRUM_GOAL if gap <= SPECTRUM_GOAL + 1e-9
        else "%.3f short of the goal" % (gap - SPECTRUM_GOAL)))
    if refused:
        print("refused: " + ", ".join(refused))
    return 0 if not low and not refused and gap <= SPECTRUM_GOAL + 1e-9 else 2


if __name__ == "__main__":
    sys.exit(main())
