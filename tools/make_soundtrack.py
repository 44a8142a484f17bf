#!/usr/bin/env python3
"""Writes data/soundtrack.xm, the show's soundtrack as a standard XM module.

The instruments are synthesised here and the piece is written here as code, bar by bar, so the
module is reproducible from this file alone (Python 3 standard library). Open the XM in any
tracker to edit it by ear; the build converts it to the show's own module format.

    make_soundtrack.py           write data/soundtrack.xm
    make_soundtrack.py --check   regenerate into a temporary folder; exit 1 if the committed
                                 file differs

The piece: D minor, tempo 125 and speed 3, so a row lasts 3 ticks of 23868 timer clocks
(60 ms); eight rows make a beat, 32 rows a bar. Every section starts on the row at which the
show's next scene starts (the table below), so a section is some whole bars and a partial bar
that carries its fill into the next scene. The last section ends where the show ends, and the
song then loops cleanly to its first row.
"""

import math
import os
import struct
import sys
import tempfile

# ---------------------------------------------------------------------------------------------
# Timing: where the scenes start, in rows.

TIMER_HZ = 1193180
TEMPO = 125
SPEED = 3
TICK_CLOCKS = 2983615 // TEMPO          # 23868: one player tick
ROW_CLOCKS = SPEED * TICK_CLOCKS        # 71604: one row, 60 ms
ROWS_PER_BAR = 32

# Each scene runs its tick routine a fixed number of times at a fixed rate; a tick lasts
# TIMER_HZ // rate clocks of the music clock. (name, rate in Hz, ticks until its end value)
SCENES = [
    ("S1 title", 60, 378),               # scene_clock 0 -> 3024 in steps of 8
    ("S2 whiteout", 13, 26),             # fade_step 0 -> 26
    ("S3 reveal", 31, 111),              # s3_timer 31 -> -80
    ("S4 so where am i", 22, 150),       # scene_clock 0 -> 3000 in steps of 20
    ("S5 i cannot find anything", 22, 125),   # 3000 -> 5500
    ("S6 i want to look through", 12, 125),   # 5500 -> 8000
    ("S7 but i can not find them", 12, 125),  # 8000 -> 10500
    ("S8 i feel i need to walk out", 18, 125),  # 10500 -> 13000
    ("S9 tombstone", 18, 125),           # 13000 -> 15500
    ("S10 prisoner in own home", 20, 220),    # 15500 -> 19900
    ("S11 first part", 20, 45),          # 19900 -> 20800
    ("S11 saliva shines in darkness", 20, 50),  # 0 -> 1000
    ("S12 singularity", 21, 250),        # 1000 -> 6000
    ("S13 finale", 46, 1080),            # 18 greetings of 60 ticks
]


def scene_rows():
    """Start row and length in rows of every scene, and the total: the row nearest to the
    music clock at which the scene starts when it runs at its nominal rate.

    S1 0.0 s row 0 | S2 6.30 s 105 | S3 8.30 s 138 | S4 11.88 s 198 | S5 18.70 s 312 |
    S6 24.38 s 406 | S7 34.80 s 580 | S8 45.21 s 753 | S9 52.16 s 869 | S10 59.10 s 985 |
    S11 70.10 s 1168 | S11 (its second half) 72.35 s 1206 | S12 74.85 s 1247 | S13 86.76 s 1446 |
    end 110.23 s 1837
    """
    starts = []
    clocks = 0
    for _name, rate, ticks in SCENES:
        starts.append(round(clocks / ROW_CLOCKS))
        clocks += ticks * (TIMER_HZ // rate)
    total = round(clocks / ROW_CLOCKS)
    lengths = [b - a for a, b in zip(starts, starts[1:] + [total])]
    return list(zip(starts, lengths)), total


# ---------------------------------------------------------------------------------------------
# Synthesis. Every sound is made from these few pieces; noise comes from our own generator so
# that the samples do not depend on the Python version.

class Noise:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def __call__(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 2147483648.0 - 1.0


def one_pole(cutoff_hz, rate):
    return 1.0 - math.exp(-2.0 * math.pi * cutoff_hz / rate)


def lowpass(values, cutoff_hz, rate, poles=1):
    a = one_pole(cutoff_hz, rate)
    for _ in range(poles):
        y = 0.0
        out = []
        for x in values:
            y += a * (x - y)
            out.append(y)
        values = out
    return values


def highpass(values, cutoff_hz, rate, poles=1):
    for _ in range(poles):
        low = lowpass(values, cutoff_hz, rate)
        values = [x - l for x, l in zip(values, low)]
    return values


def bandpass_sweep(source, rate, cutoff_at, damping):
    """State-variable band-pass whose centre follows cutoff_at(i) in Hz."""
    low = band = 0.0
    out = []
    for i, x in enumerate(source):
        f = 2.0 * math.sin(math.pi * min(cutoff_at(i), rate * 0.24) / rate)
        low += f * band
        high = x - low - damping * band
        band += f * high
        out.append(band)
    return out


def poly_blep(t, dt):
    if t < dt:
        t /= dt
        return t + t - t * t - 1.0
    if t > 1.0 - dt:
        t = (t - 1.0) / dt
        return t * t + t + t + 1.0
    return 0.0


def saw(freq, rate, count, phase=0.0):
    dt = freq / rate
    out = []
    for _ in range(count):
        out.append(2.0 * phase - 1.0 - poly_blep(phase, dt))
        phase += dt
        if phase >= 1.0:
            phase -= 1.0
    return out


def fade_edges(values, rate, fade_in_s=0.0, fade_out_s=0.0):
    n = len(values)
    fin = int(fade_in_s * rate)
    fout = int(fade_out_s * rate)
    for i in range(min(fin, n)):
        values[i] *= i / fin
    for i in range(min(fout, n)):
        values[n - 1 - i] *= i / fout
    return values


def normalise(values, peak=0.97):
    top = max(abs(v) for v in values) or 1.0
    return [v * peak / top for v in values]


def remove_dc(values):
    mean = sum(values) / len(values)
    return [v - mean for v in values]


def kick():
    rate = 22050
    noise = Noise(11)
    n = int(0.42 * rate)
    out, phase = [], 0.0
    click = lowpass([noise() for _ in range(n)], 3000, rate)
    for i in range(n):
        t = i / rate
        freq = 44.0 + 125.0 * math.exp(-t / 0.032)
        phase += 2.0 * math.pi * freq / rate
        body = math.sin(phase) * math.exp(-t / 0.24)
        x = body + click[i] * 0.9 * math.exp(-t / 0.003)
        out.append(math.tanh(1.7 * x))
    return rate, fade_edges(out, rate, 0.0, 0.02)


def snare():
    rate = 22050
    noise = Noise(23)
    n = int(0.30 * rate)
    hiss = highpass([noise() for _ in range(n)], 1200, rate, 2)
    out = []
    for i in range(n):
        t = i / rate
        tone = (0.55 * math.sin(2 * math.pi * 182 * t) * math.exp(-t / 0.045)
                + 0.30 * math.sin(2 * math.pi * 331 * t) * math.exp(-t / 0.03))
        out.append(math.tanh(1.8 * (tone + 0.85 * hiss[i] * math.exp(-t / 0.075))))
    return rate, fade_edges(remove_dc(out), rate, 0.0005, 0.02)


def clap():
    rate = 22050
    noise = Noise(37)
    n = int(0.32 * rate)
    source = [noise() for _ in range(n)]
    band = bandpass_sweep(source, rate, lambda i: 1150.0, 0.6)
    out = []
    for i in range(n):
        t = i / rate
        env = sum(math.exp(-(t - s) / 0.004) for s in (0.0, 0.011, 0.022) if t >= s)
        if t >= 0.03:
            env += 0.8 * math.exp(-(t - 0.03) / 0.075)
        out.append(band[i] * env)
    out = [math.tanh(2.0 * x) for x in normalise(out)]
    return rate, fade_edges(out, rate, 0.0005, 0.02)


def metal(rate, n, seed):
    """Six square waves at inharmonic ratios plus noise: the raw stuff of hats and cymbals."""
    noise = Noise(seed)
    freqs = [263.0, 400.0, 421.0, 587.0, 763.0, 1064.0]
    out = []
    for i in range(n):
        t = i / rate
        sq = sum(1.0 if math.sin(2 * math.pi * f * 2.3 * t) >= 0 else -1.0 for f in freqs)
        out.append(sq / 6.0 * 0.6 + noise() * 0.55)
    return out


def hat(length_s, decay_s, seed):
    rate = 32000
    n = int(length_s * rate)
    raw = highpass(metal(rate, n, seed), 6500, rate, 2)
    raw = normalise(raw)
    # Driven into a soft limit: hats cut through the mix by density, not by peak level.
    out = [math.tanh(2.6 * x) * math.exp(-(i / rate) / decay_s) for i, x in enumerate(raw)]
    return rate, fade_edges(out, rate, 0.0003, min(0.02, length_s / 4))


def crash():
    rate = 32000
    n = int(1.8 * rate)
    raw = highpass(metal(rate, n, 53), 3800, rate, 2)
    out = []
    for i, x in enumerate(raw):
        t = i / rate
        out.append(x * (math.exp(-t / 0.55) * 0.85 + 0.15 * math.exp(-t / 0.08)))
    out = [math.tanh(2.2 * x) for x in normalise(out)]
    return rate, fade_edges(out, rate, 0.002, 0.2)


def tom():
    rate = 22050
    noise = Noise(61)
    n = int(0.45 * rate)
    out, phase = [], 0.0
    for i in range(n):
        t = i / rate
        phase += 2 * math.pi * (88.0 + 75.0 * math.exp(-t / 0.05)) / rate
        out.append(math.sin(phase) * math.exp(-t / 0.17) + noise() * 0.25 * math.exp(-t / 0.006))
    return rate, fade_edges(out, rate, 0.0, 0.03)


def riser():
    """Two seconds of noise whose band climbs from 300 Hz to 8 kHz as it swells."""
    rate = 22050
    noise = Noise(71)
    n = int(2.05 * rate)
    source = [noise() for _ in range(n)]
    band = bandpass_sweep(source, rate, lambda i: 300.0 * (26.0 ** (i / n)), 0.35)
    out = [x * (0.08 + 0.92 * (i / n) ** 2) for i, x in enumerate(band)]
    return rate, fade_edges(out, rate, 0.01, 0.03)


def boom():
    rate = 11025
    n = int(1.8 * rate)
    out, phase = [], 0.0
    for i in range(n):
        t = i / rate
        phase += 2 * math.pi * (31.0 + 26.0 * math.exp(-t / 0.25)) / rate
        out.append(math.tanh(1.4 * math.sin(phase)) * math.exp(-t / 0.6))
    return rate, fade_edges(out, rate, 0.002, 0.3)


def cycles(period, harmonic_weight, count):
    """`count` single cycles of `period` samples, each a sum of sine harmonics; weights may
    change from cycle to cycle. Each cycle starts and ends at 0, so they join without a step."""
    out = []
    for c in range(count):
        weights = [(k, harmonic_weight(c, k)) for k in range(1, period // 2)]
        weights = [(k, w) for k, w in weights if abs(w) > 1e-5]
        for i in range(period):
            x = 2 * math.pi * i / period
            out.append(sum(w * math.sin(k * x) for k, w in weights))
    return out


def bass():
    """A saw through a closing low-pass: eight bright cycles of attack, then one looped
    cycle. Root C-2 (65.41 Hz) at 256 samples per cycle."""
    period, attack = 256, 8
    rate = 65.40639 * period

    def weight(c, k):
        cutoff = 520.0 + 2600.0 * math.exp(-c / 2.5) if c < attack else 520.0
        freq = 65.40639 * k
        w = (1.0 / k) / (1.0 + (freq / cutoff) ** 4)
        return w + (0.5 if k == 1 else 0.0)

    out = normalise(cycles(period, weight, attack + 1), 0.9)
    return rate, out, ("forward", attack * period, (attack + 1) * period)


def pad():
    """Three detuned saws and one an octave down, softly filtered; looped back and forth
    over its body so the beating of the detuned voices keeps moving. Root C-4."""
    rate = 22050
    n = int(0.95 * rate)
    f = 261.6256
    voices = [saw(f * 2 ** (-9 / 1200), rate, n, 0.0), saw(f, rate, n, 0.33),
              saw(f * 2 ** (9 / 1200), rate, n, 0.71), saw(f / 2, rate, n, 0.5)]
    mix = [(a + b + c) / 3.0 + 0.3 * d for a, b, c, d in zip(*voices)]
    out = normalise(remove_dc(lowpass(mix, 2300, rate, 2)), 0.9)
    return rate, out, ("bidirectional", int(0.2 * rate), n)


def lead():
    """A pulse with a slowly sweeping width mixed with a saw. Root C-5 at 64 samples per
    cycle; 32 cycles of attack, then 128 looped cycles over which the width sweeps once."""
    period, attack, loop = 64, 32, 128
    freq = 523.2511
    rate = freq * period
    dt = 1.0 / period
    out = []
    for c in range(attack + loop):
        width = 0.5 + 0.32 * math.sin(2 * math.pi * ((c - attack) % loop) / loop)
        for i in range(period):
            t = i / period
            sw = 2.0 * t - 1.0 - poly_blep(t, dt)
            t2 = (t + 1.0 - width) % 1.0
            pulse = sw - (2.0 * t2 - 1.0 - poly_blep(t2, dt))
            out.append(0.6 * pulse + 0.4 * sw)
    out = lowpass(out, 5000, rate)
    # The filter's start-up transient would make the loop's first cycle differ from the cycle
    # before its end; run it over the loop twice and keep the settled pass.
    settled = lowpass(out[attack * period:] * 2, 5000, rate)[loop * period:]
    out = normalise(remove_dc(out[:attack * period] + settled), 0.9)
    return rate, out, ("forward", attack * period, (attack + loop) * period)


def pluck():
    """A plucked string (a delay line that averages and loses energy). Root C-4 at 84 samples
    per period."""
    period = 84
    rate = 261.6256 * period
    noise = Noise(83)
    n = int(0.7 * rate)
    line = lowpass([noise() for _ in range(period + 1)], 6000, rate)
    out = list(line)
    while len(out) < n:
        out.append(0.4985 * (out[-period] + out[-period - 1]))
    out = remove_dc(out[:n])
    return rate, fade_edges(normalise(out, 0.95), rate, 0.001, 0.05)


def bell():
    """Frequency-modulated bell with a clangy upper partial. Root C-5."""
    rate = 22050
    n = int(1.6 * rate)
    f = 523.2511
    out = []
    for i in range(n):
        t = i / rate
        index = 2.2 * math.exp(-t / 0.45)
        x = math.sin(2 * math.pi * f * t + index * math.sin(2 * math.pi * 3.5 * f * t))
        x = x * math.exp(-t / 0.65) + 0.25 * math.sin(2 * math.pi * 2.76 * f * t) * math.exp(-t / 0.22)
        out.append(x)
    return rate, fade_edges(normalise(out, 0.95), rate, 0.001, 0.15)


def drone():
    """Two dark detuned saws over a sine, looped back and forth. Root D-2."""
    rate = 11025
    n = int(1.4 * rate)
    f = 73.41619
    a = saw(f * 2 ** (-6 / 1200), rate, n, 0.0)
    b = saw(f * 2 ** (6 / 1200), rate, n, 0.5)
    sub = [math.sin(2 * math.pi * f * i / rate) for i in range(n)]
    mix = [0.5 * (x + y) + 0.6 * s for x, y, s in zip(a, b, sub)]
    out = normalise(remove_dc(lowpass(mix, 650, rate, 2)), 0.9)
    return rate, out, ("bidirectional", int(0.3 * rate), n)


# ---------------------------------------------------------------------------------------------
# Instruments: a sample, its bits, its root, its default pan and its volume envelope.

def note(name):
    """'C-4', 'D#5', 'Bb3' -> XM note number (C-0 = 1, C-4 = 49)."""
    letters = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
    semitone = letters[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        semitone += 1
        rest = rest[1:]
    elif rest[0] == "b":
        semitone -= 1
        rest = rest[1:]
    elif rest[0] == "-":
        rest = rest[1:]
    return int(rest) * 12 + semitone + 1


KEY_OFF = 97


class Instrument:
    def __init__(self, name, make, bits, root, pan=128, envelope=None, sustain=None,
                 fadeout=0, volume=64):
        made = make()
        self.rate, self.values = made[0], made[1]
        self.loop = made[2] if len(made) > 2 else None
        if max(abs(v) for v in self.values) > 0.99:
            self.values = normalise(self.values)
        self.name, self.bits, self.root, self.pan = name, bits, note(root), pan
        self.envelope, self.sustain, self.fadeout, self.volume = envelope, sustain, fadeout, volume
        # Played at its root note the sample plays at its own rate; XM's C-4 plays 8363 Hz.
        semitones = 12.0 * math.log2(self.rate / 8363.0) - (self.root - 49)
        self.relative_note = math.floor(semitones)
        self.finetune = round((semitones - self.relative_note) * 128)
        if self.finetune == 128:
            self.relative_note += 1
            self.finetune = 0

    def sustained(self):
        return self.sustain is not None


# name, maker, bits, root, pan, envelope (tick, level), sustain point, fadeout
INSTRUMENTS = [
    ("kick", kick, 16, "C-4", 128, None, None, 0),
    ("snare", snare, 16, "C-4", 120, None, None, 0),
    ("clap", clap, 8, "C-4", 116, None, None, 0),
    ("closed hat", lambda: hat(0.09, 0.018, 41), 8, "C-4", 160, None, None, 0),
    ("open hat", lambda: hat(0.5, 0.12, 43), 8, "C-4", 100, None, None, 0),
    ("crash", crash, 8, "C-4", 112, None, None, 0),
    ("tom", tom, 8, "C-4", 112, None, None, 0),
    ("bass", bass, 16, "C-2", 128, [(0, 64), (10, 50), (40, 44), (46, 0)], 2, 16000),
    ("pad", pad, 16, "C-4", 128, [(0, 0), (22, 64), (24, 8), (70, 0)], 1, 300),
    ("lead", lead, 16, "C-5", 112, [(0, 0), (2, 64), (14, 50), (32, 0)], 2, 16000),
    ("chip", lead, 16, "C-5", 176, [(0, 0), (1, 64), (6, 40), (14, 0)], 2, 2000),
    ("pluck", pluck, 8, "C-4", 128, [(0, 64), (25, 30), (60, 0)], None, 0),
    ("bell", bell, 16, "C-5", 128, None, None, 0),
    ("drone", drone, 16, "D-2", 128, [(0, 0), (80, 64), (190, 0)], 1, 150),
    ("riser", riser, 8, "C-4", 128, None, None, 0),
    ("boom", boom, 16, "C-4", 128, None, None, 0),
]
INS = {name: i + 1 for i, (name, *_rest) in enumerate(INSTRUMENTS)}

# ---------------------------------------------------------------------------------------------
# The grid the piece is written into: one cell per row and channel, as the tracker shows it.

CHANNELS = 16
KICK, SNARE, HAT, PERC, BASS, LOW, PAD1, PAD2, PAD3, ARP, ARP_ECHO, LEAD, LEAD_ECHO, BELL, FX, \
    DRONE = range(CHANNELS)
PADS = (PAD1, PAD2, PAD3)

FX_ARPEGGIO, FX_SLIDE_UP, FX_SLIDE_DOWN, FX_PAN, FX_OFFSET = 0x0, 0x1, 0x2, 0x8, 0x9


# The mix: every volume written for an instrument is scaled by its gain here, so the balance
# between the instruments is set in one place. Each gain brings the loudest note the piece
# writes for that instrument to about 64, the top of the volume range, so accents and
# crescendos survive; loudness beyond that comes from the samples themselves.
MIX = {
    "kick": 1.03, "snare": 1.14, "clap": 1.7, "closed hat": 1.7, "open hat": 2.4, "crash": 1.03,
    "tom": 1.2, "bass": 1.28, "pad": 2.1, "lead": 1.45, "chip": 2.6, "pluck": 1.8, "bell": 1.4,
    "drone": 1.28, "riser": 1.2, "boom": 1.0,
}


class Grid:
    def __init__(self, rows):
        self.rows = rows
        self.cells = {}

    def put(self, row, channel, pitch=None, ins=None, vol=None, fx=None, param=0, pan=None):
        if not 0 <= row < self.rows:
            return
        cell = self.cells.setdefault((row, channel), [0, 0, 0, 0, 0])
        if pitch is not None:
            cell[0] = pitch if isinstance(pitch, int) else note(pitch)
            cell[1] = INS[ins] if ins else 0
        if vol is not None:
            gain = MIX[ins] if ins else 1.0
            cell[2] = 0x10 + max(0, min(64, round(vol * gain)))
        if pan is not None:
            fx, param = FX_PAN, max(0, min(255, pan))
        if fx is not None:
            cell[3], cell[4] = fx, param

    def has_note(self, row, channel):
        cell = self.cells.get((row, channel))
        return cell is not None and cell[0] != 0


class Section:
    """A scene's stretch of the grid; rows are counted from the scene's start and anything
    written past its end is dropped (the next scene has begun)."""

    def __init__(self, grid, start, rows, level=1.0):
        self.grid, self.start, self.rows, self.level = grid, start, rows, level

    def put(self, row, channel, pitch=None, ins=None, vol=None, **kwargs):
        if 0 <= row < self.rows:
            if vol is not None:
                vol *= self.level
            self.grid.put(self.start + row, channel, pitch, ins, vol, **kwargs)

    def off(self, row, *channels):
        """Releases the channels' keys; whatever else the row held for them is dropped."""
        for channel in channels:
            if 0 <= row < self.rows:
                self.grid.cells.pop((self.start + row, channel), None)
            self.put(row, channel, KEY_OFF)

    @property
    def bars(self):
        return -(-self.rows // ROWS_PER_BAR)


# ---------------------------------------------------------------------------------------------
# Harmony: D minor. Each chord: bass root, pad voicing, arpeggio tones, tracker arpeggio.

CHORDS = {
    "Dm": ("D-2", ("D-4", "F-4", "A-4"), ("D-4", "F-4", "A-4", "D-5", "F-5", "A-5"), 0x37),
    "Bb": ("Bb1", ("D-4", "F-4", "Bb4"), ("Bb3", "D-4", "F-4", "Bb4", "D-5", "F-5"), 0x47),
    "Gm": ("G-1", ("D-4", "G-4", "Bb4"), ("G-3", "Bb3", "D-4", "G-4", "Bb4", "D-5"), 0x37),
    "A": ("A-1", ("C#4", "E-4", "A-4"), ("A-3", "C#4", "E-4", "A-4", "C#5", "E-5"), 0x47),
    "C": ("C-2", ("C-4", "E-4", "G-4"), ("C-4", "E-4", "G-4", "C-5", "E-5", "G-5"), 0x47),
    "Eb": ("Eb2", ("Eb4", "G-4", "Bb4"), ("Eb4", "G-4", "Bb4", "Eb5", "G-5", "Bb5"), 0x47),
}
MAIN = ["Dm", "Bb", "Gm", "A"]
DARK = ["Dm", "Eb", "Dm", "C"]

# The theme, one token per sixteenth (two rows): a note, "-" to hold, "." to release, and a
# leading "^" to bend into the note from a semitone below.
THEME = [
    "D-5 - - - - - A-4 - D-5 - E-5 - F-5 - - -",       # Dm
    "F-5 - - - D-5 - Bb4 - D-5 - - - ^A-5 - G-5 -",    # Bb
    "G-5 - - - F-5 - D-5 - Bb4 - - - D-5 - G-5 -",     # Gm
    "^E-5 - - - - - - - C#5 - - - . - - -",            # A
    "A-5 - - - G-5 - F-5 - E-5 - F-5 - D-5 - - -",     # Dm
    "D-5 - - - F-5 - ^Bb5 - A-5 - - - F-5 - - -",      # Bb
    "G-5 - F-5 - D-5 - - - Bb4 - D-5 - G-5 - - -",     # Gm
    "^A-5 - - - - - - - G-5 - F-5 - E-5 - C#5 -",      # A
]
ANSWER = [
    "A-5 - - - G-5 - F-5 - E-5 - F-5 - D-5 - - -",     # Dm
    "G-5 - - - Bb5 - - - G-5 - F-5 - Eb5 - - -",       # Eb
    "F-5 - - - E-5 - D-5 - A-4 - - - D-5 - E-5 -",     # Dm
    "^E-5 - - - G-5 - - - E-5 - - - C-5 - - -",        # C
    "D-5 - - - - - - - - - - - . - - -",               # Dm
]
BELL_MOTIF = [(0, "D-5"), (12, "A-4"), (24, "F-5"), (44, "E-5"), (52, "D-5"), (64, "C-5"),
              (76, "A-4"), (88, "D-5")]


def melody(sec, bars, first_bar, channel, ins, vol, echo=None, transpose=0):
    """Writes melody lines (one string per bar) from `first_bar`; `echo` is (channel, delay in
    rows, volume factor, pan) for a quieter copy on a second channel."""
    events = []
    for b, line in enumerate(bars):
        for i, token in enumerate(line.split()):
            row = (first_bar + b) * ROWS_PER_BAR + 2 * i
            if token == "-":
                continue
            if token == ".":
                events.append((row, KEY_OFF, None))
                continue
            bend = token.startswith("^")
            pitch = note(token.lstrip("^")) + transpose
            events.append((row, pitch - 1 if bend else pitch, "bend" if bend else None))
    targets = [(channel, 0, 1.0, None)] + ([echo] if echo else [])
    for ch, delay, factor, pan in targets:
        for row, pitch, how in events:
            r = row + delay
            if pitch == KEY_OFF:
                sec.put(r, ch, KEY_OFF)
                continue
            if how == "bend" and delay:
                pitch += 1      # the echo lands on the note; its effect column holds the pan
                how = None
            sec.put(r, ch, pitch, ins, vol * factor)
            if pan is not None:
                sec.put(r, ch, pan=pan)
            if how == "bend":
                # One semitone (256) over four slide ticks, two per row after the row tick.
                sec.put(r, ch, fx=FX_SLIDE_UP, param=4)
                sec.put(r + 1, ch, fx=FX_SLIDE_UP, param=4)


def chords_of(progression, bars):
    return [progression[b % len(progression)] for b in range(bars)]


def pads(sec, progression, vol, first_bar=0, last_bar=None, pans=(24, 128, 232)):
    last_bar = sec.bars if last_bar is None else last_bar
    for b in range(first_bar, last_bar):
        chord = CHORDS[progression[b % len(progression)]]
        for ch, pitch, pan in zip(PADS, chord[1], pans):
            sec.put(b * ROWS_PER_BAR, ch, pitch, "pad", vol, pan=pan)


def bass_line(sec, progression, vol, style="rolling", first_bar=0, last_bar=None, until=None,
              octave_layer=0):
    last_bar = sec.bars if last_bar is None else last_bar
    until = sec.rows if until is None else until
    for b in range(first_bar, last_bar):
        root = note(CHORDS[progression[b % len(progression)]][0])
        for beat in range(4):
            base = b * ROWS_PER_BAR + beat * 8
            if style == "rolling":      # off the kick: the three sixteenths after each beat
                hits = [(2, root, vol * 0.85), (4, root, vol), (6, root + 12, vol * 0.8)]
            elif style == "bounce":     # octave jumps on every sixteenth
                hits = [(0, root, vol), (2, root + 12, vol * 0.7), (4, root, vol * 0.9),
                        (6, root + 12, vol * 0.75)]
            else:                       # "long": one held note per bar
                hits = [(0, root, vol)] if beat == 0 else []
            for offset, pitch, v in hits:
                if base + offset < until:
                    sec.put(base + offset, BASS, pitch, "bass", v)
                    if octave_layer and style != "long":
                        sec.put(base + offset, LOW, pitch + 12, "bass", v * octave_layer / 64,
                                pan=96 if offset % 4 else 160)
        if style == "long" and b * ROWS_PER_BAR + 28 < until:
            sec.off(b * ROWS_PER_BAR + 28, BASS)


ARP_ORDER = [0, 1, 2, 3, 4, 3, 2, 1]


def arpeggio(sec, progression, vol, first_bar=0, last_bar=None, until=None, echo=True,
             start_row=0, octave=0, order=ARP_ORDER, crescendo=0.0):
    """Plucked sixteenths through the chord; the echo follows three rows later on the other
    side, so the pattern ripples across the stereo field."""
    last_bar = sec.bars if last_bar is None else last_bar
    until = sec.rows if until is None else until
    step = 0
    for b in range(first_bar, last_bar):
        tones = CHORDS[progression[b % len(progression)]][2]
        for i in range(16):
            row = b * ROWS_PER_BAR + 2 * i
            if row < start_row or row >= until:
                continue
            pitch = note(tones[order[step % len(order)]]) + 12 * octave
            v = vol * (1.0 + crescendo * (row - start_row) / max(1, until - start_row))
            accent = 1.0 if i % 4 == 0 else 0.8
            sec.put(row, ARP, pitch, "pluck", v * accent, pan=40)
            if echo:
                sec.put(row + 3, ARP_ECHO, pitch, "pluck", v * accent * 0.5, pan=208)
            step += 1


def chip_chords(sec, progression, vol, first_bar=0, last_bar=None, until=None, octave=1):
    """Tracker chords: the lead sound stepping through the chord with the arpeggio effect, in
    staccato eighths on the off-beats."""
    last_bar = sec.bars if last_bar is None else last_bar
    until = sec.rows if until is None else until
    for b in range(first_bar, last_bar):
        root, _voicing, tones, arp = CHORDS[progression[b % len(progression)]]
        pitch = note(tones[0]) + 12 * (octave - 1)
        for beat in range(4):
            row = b * ROWS_PER_BAR + beat * 8 + 4
            if row + 2 >= until:
                continue
            sec.put(row, BELL, pitch, "chip", vol, fx=FX_ARPEGGIO, param=arp)
            sec.put(row + 1, BELL, fx=FX_ARPEGGIO, param=arp)
            sec.put(row + 2, BELL, KEY_OFF, fx=FX_ARPEGGIO, param=arp)


def drums(sec, vol, until=None, first_row=0, kick=True, backbeat=None, hats="8", open_hats=False,
          ghost=False):
    """The groove: kick on the beats, `backbeat` ('snare', 'clap' or 'both') on two and four,
    hats on off-beat eighths ('8') or every sixteenth ('16') panned from side to side."""
    until = sec.rows if until is None else until
    for row in range(first_row, until, 2):
        pos = row % ROWS_PER_BAR
        if kick and pos % 8 == 0:
            sec.put(row, KICK, "C-4", "kick", vol)
        if backbeat and pos in (8, 24):
            if backbeat in ("snare", "both"):
                sec.put(row, SNARE, "C-4", "snare", vol * 0.85)
            if backbeat in ("clap", "both"):
                sec.put(row, PERC, "C-4", "clap", vol * 0.6)
        if ghost and pos in (14, 30) and backbeat:
            # A ghost snare: the same sample started past its crack.
            sec.put(row, SNARE, "C-4", "snare", vol * 0.35, fx=FX_OFFSET, param=0x10)
        if hats == "8" and pos % 8 == 4:
            sec.put(row, HAT, "C-4", "closed hat", vol * 0.55, pan=176 if pos % 16 == 4 else 112)
        elif hats == "16":
            accent = 0.6 if pos % 8 == 4 else (0.33 if pos % 4 == 2 else 0.42)
            sec.put(row, HAT, "C-4", "closed hat", vol * accent, pan=72 + (pos * 7) % 112)
        if open_hats and pos % 8 == 4 and pos % 16 == 12:
            sec.put(row, PERC if backbeat != "clap" and backbeat != "both" else HAT, "C-4",
                    "open hat", vol * 0.4)


def snare_roll(sec, start, end, vol_from, vol_to, step_change=None):
    """Sixteenths that turn into thirty-seconds (from `step_change`), swelling."""
    row = start
    while row < end:
        v = vol_from + (vol_to - vol_from) * (row - start) / max(1, end - start)
        sec.put(row, SNARE, "C-4", "snare", v)
        row += 1 if step_change is not None and row >= step_change else 2


def tom_fill(sec, start, vol, pitches=("G-4", "E-4", "C-4", "A-3", "F-3")):
    for i, pitch in enumerate(pitches):
        sec.put(start + 2 * i, PERC, pitch, "tom", vol)


def crash_hit(sec, row, vol, kick_vol=None, boom_vol=None):
    sec.put(row, FX, "C-4", "crash", vol)
    if kick_vol:
        sec.put(row, KICK, "C-4", "kick", kick_vol)
    if boom_vol:
        sec.put(row, LOW, "C-4", "boom", boom_vol)


def volume_ramp(sec, channels, start, end, vol_from, vol_to, every=4, ins="pad"):
    for row in range(start, end, every):
        v = (vol_from + (vol_to - vol_from) * (row - start) / max(1, end - start)) * MIX[ins]
        for ch in channels:
            if not sec.grid.has_note(sec.start + row, ch):
                sec.put(row, ch, vol=v)


# ---------------------------------------------------------------------------------------------
# The piece, scene by scene.

def s1_title(sec):
    # The title builds over a drone; the bell marks the strips coming to rest (row 44) and
    # the picture freezing (row 52). A heartbeat starts in the second bar.
    sec.put(0, DRONE, "D-2", "drone", 50, pan=80)
    sec.put(0, LOW, "A-2", "drone", 30, pan=176)
    for row, pitch in BELL_MOTIF:
        sec.put(row, BELL, pitch, "bell", 40)
        sec.put(row + 6, LEAD_ECHO, pitch, "bell", 16, pan=200)
    pads(sec, ["Dm", "Dm", "Eb", "Eb"], 18, first_bar=1, last_bar=3)
    for bar_row in (32, 64):
        sec.put(bar_row, KICK, "C-4", "kick", 26)
        sec.put(bar_row + 6, KICK, "C-4", "kick", 18)
        sec.put(bar_row + 16, KICK, "C-4", "kick", 26)
        sec.put(bar_row + 22, KICK, "C-4", "kick", 18)
    sec.off(96, *PADS)
    tom_fill(sec, 96, 30, ("A-3", "A-3", "F-3", "D-3"))


def s2_whiteout(sec):
    # Two seconds to white: the riser spans the scene, the pads swell, the snare rolls in.
    sec.put(0, FX, "C-4", "riser", 52)
    pads(sec, ["Bb"], 14, last_bar=1)
    volume_ramp(sec, PADS, 4, sec.rows, 16, 46)
    snare_roll(sec, 16, sec.rows, 14, 46, step_change=25)


def s3_reveal(sec):
    # The negative picture emerges with a hit; the plucked arpeggio starts to turn; the bell
    # greets the second picture (row 44); toms lead into the groove.
    crash_hit(sec, 0, 56, kick_vol=60, boom_vol=60)
    sec.off(0, LEAD_ECHO)
    pads(sec, ["Dm", "Bb"], 30)
    arpeggio(sec, ["Dm", "Bb"], 22, start_row=8, until=48, crescendo=0.6)
    sec.put(0, BASS, "D-2", "bass", 40)
    sec.put(32, BASS, "Bb1", "bass", 40)
    sec.put(44, BELL, "A-5", "bell", 40)
    sec.put(50, LEAD_ECHO, "A-5", "bell", 16, pan=200)
    sec.put(44, LOW, "C-4", "boom", 34)
    sec.put(48, KICK, "C-4", "kick", 50)
    tom_fill(sec, 50, 40)
    sec.put(48, BASS, "D-2", "bass", 38, fx=FX_SLIDE_UP, param=8)
    for row in range(49, 60):
        sec.put(row, BASS, fx=FX_SLIDE_UP, param=0)


def s4_so_where_am_i(sec):
    # The groove begins: kick, off-beat hats, the rolling bass and the chords. "where am i"
    # arrives at row 57 with a bell.
    fill = sec.rows - 10
    crash_hit(sec, 0, 40)
    sec.off(0, DRONE, LOW)
    drums(sec, 54, until=fill, hats="8")
    bass_line(sec, MAIN, 44, until=fill)
    pads(sec, MAIN, 22)
    arpeggio(sec, MAIN, 26, until=fill)
    sec.put(56, BELL, "F-5", "bell", 34)
    sec.put(62, LEAD_ECHO, "F-5", "bell", 14, pan=200)
    snare_roll(sec, fill, sec.rows, 24, 44, step_change=fill + 6)
    sec.put(fill, KICK, "C-4", "kick", 50)


def s5_cannot_find(sec):
    fill = sec.rows - 14
    drums(sec, 56, until=fill, backbeat="snare", hats="16")
    bass_line(sec, MAIN, 46, until=fill)
    pads(sec, MAIN, 22)
    arpeggio(sec, MAIN, 26, until=fill)
    sec.put(48, BELL, "D-6", "bell", 28)     # the blank line: a breath
    sec.put(54, LEAD_ECHO, "D-6", "bell", 12, pan=200)
    sec.put(fill, KICK, "C-4", "kick", 54)
    tom_fill(sec, fill + 2, 44)
    snare_roll(sec, fill + 8, sec.rows, 30, 48, step_change=fill + 10)


def s6_look_through(sec):
    # The lead takes the theme; the full groove with claps and open hats.
    fill = sec.rows - 14
    crash_hit(sec, 0, 52)
    drums(sec, 58, until=fill, backbeat="both", hats="16", open_hats=True, ghost=True)
    bass_line(sec, MAIN, 48, until=fill)
    pads(sec, MAIN, 18)
    arpeggio(sec, MAIN, 20, until=fill)
    melody(sec, THEME[:5], 0, LEAD, "lead", 40, echo=(LEAD_ECHO, 6, 0.4, 216))
    sec.off(fill, LEAD)
    sec.put(fill, KICK, "C-4", "kick", 56)
    sec.put(fill + 6, KICK, "C-4", "kick", 50)
    snare_roll(sec, fill, sec.rows, 28, 50, step_change=fill + 8)


def s7_cannot_find_them(sec):
    # Darker chords; the answer phrase; tracker chords on the off-beats.
    fill = sec.rows - 13
    crash_hit(sec, 0, 52)
    drums(sec, 58, until=fill, backbeat="both", hats="16", open_hats=True, ghost=True)
    bass_line(sec, DARK, 48, until=fill)
    pads(sec, DARK, 18)
    arpeggio(sec, DARK, 18, until=fill, order=[0, 2, 1, 3, 2, 4, 3, 5])
    chip_chords(sec, DARK, 22, until=fill)
    melody(sec, ANSWER, 0, LEAD, "lead", 40, echo=(LEAD_ECHO, 6, 0.4, 216))
    sec.off(fill, LEAD, BELL)
    tom_fill(sec, fill, 48, ("C-5", "A-4", "F-4", "D-4", "A-3", "F-3"))
    sec.put(fill + 12, SNARE, "C-4", "snare", 44)


def s8_walk_out(sec):
    # Breakdown: no kick or snare, long bass notes, the bell from the title; "but where is
    # exit" at row 57. The heartbeat comes back at the end.
    crash_hit(sec, 0, 44, boom_vol=50)
    sec.off(0, LEAD_ECHO)
    pads(sec, DARK, 30)
    bass_line(sec, DARK, 40, style="long")
    arpeggio(sec, DARK, 16, until=sec.rows - 20)
    drums(sec, 40, kick=False, hats="8", until=sec.rows - 20)
    for row, pitch in BELL_MOTIF[:5]:
        sec.put(row + 4, BELL, pitch, "bell", 36)
        sec.put(row + 10, LEAD_ECHO, pitch, "bell", 14, pan=200)
    sec.put(57, BELL, "A-5", "bell", 40)
    sec.put(63, LEAD_ECHO, "A-5", "bell", 16, pan=200)
    sec.put(57, LOW, "C-4", "boom", 36)
    for row in range(sec.rows - 20, sec.rows, 8):
        sec.put(row, KICK, "C-4", "kick", 34)
        sec.put(row + 4, KICK, "C-4", "kick", 24)


def s9_tombstone(sec):
    # The build: kick and hats return, the snare doubles its pace, "tombstone" (row 58) is a
    # hit, and the riser and a falling bass land on the drop.
    drums(sec, 56, hats="16", until=sec.rows - 16)
    bass_line(sec, MAIN, 44, until=sec.rows - 16)
    pads(sec, MAIN, 22)
    arpeggio(sec, MAIN, 20, until=sec.rows - 16, crescendo=0.5)
    for row in range(8, 58, 16):
        sec.put(row, SNARE, "C-4", "snare", 34)
    crash_hit(sec, 58, 58, kick_vol=62, boom_vol=64)
    sec.put(58, BELL, "D-4", "bell", 44)
    snare_roll(sec, 64, sec.rows, 26, 56, step_change=96)
    sec.put(sec.rows - 34, FX, "C-4", "riser", 48)
    fall = sec.rows - 16
    sec.put(fall, BASS, "D-3", "bass", 46, fx=FX_SLIDE_DOWN, param=6)
    for row in range(fall + 1, sec.rows):
        sec.put(row, BASS, fx=FX_SLIDE_DOWN, param=0)
    sec.off(fall, *PADS)


def s10_prisoner(sec):
    # The drop: everything, the bass doubled an octave up, the theme on the lead, crashes
    # where the discs open (rows 38 and 58).
    fill = sec.rows - 23
    crash_hit(sec, 0, 60, boom_vol=60)
    drums(sec, 62, until=fill, backbeat="both", hats="16", open_hats=True, ghost=True)
    bass_line(sec, MAIN, 50, until=fill, octave_layer=22)
    pads(sec, MAIN, 20)
    arpeggio(sec, MAIN, 20, until=fill, octave=1)
    chip_chords(sec, MAIN, 18, until=fill)
    melody(sec, THEME[:5], 0, LEAD, "lead", 44, echo=(LEAD_ECHO, 6, 0.4, 216))
    sec.put(38, FX, "C-4", "crash", 40)
    sec.put(58, FX, "C-4", "crash", 44)
    sec.off(fill, LEAD, BELL)
    tom_fill(sec, fill, 50, ("C-5", "A-4", "G-4", "E-4", "C-4", "A-3", "F-3", "D-3"))
    snare_roll(sec, fill + 16, sec.rows, 40, 54, step_change=fill + 16)


def s11_first_part(sec):
    # Everything stops: a held chord, the drone and the bell.
    crash_hit(sec, 0, 50, boom_vol=64)
    sec.off(0, BASS, LOW, LEAD_ECHO)
    sec.put(0, DRONE, "D-2", "drone", 48, pan=80)
    pads(sec, ["Dm"], 26, last_bar=1, pans=(40, 128, 216))
    arpeggio(sec, ["Dm"], 14, until=sec.rows)
    sec.put(8, BELL, "A-5", "bell", 38)
    sec.put(14, LEAD_ECHO, "A-5", "bell", 16, pan=200)
    sec.put(24, BELL, "F-5", "bell", 32)
    sec.put(30, LEAD_ECHO, "F-5", "bell", 12, pan=200)


def s12_torus_intro(sec):
    # "saliva shines in darkness": the heartbeat quickens under a riser into the second peak.
    pads(sec, ["Bb"], 26, last_bar=1, pans=(40, 128, 216))
    sec.put(0, BELL, "D-5", "bell", 36)
    sec.put(6, LEAD_ECHO, "D-5", "bell", 14, pan=200)
    for row in (0, 8, 16, 24, 28, 32, 34, 36, 38, 39, 40):
        sec.put(row, KICK, "C-4", "kick", 30 + row * 0.6)
    sec.put(sec.rows - 34, FX, "C-4", "riser", 46)
    snare_roll(sec, 24, sec.rows, 20, 50, step_change=32)
    sec.off(sec.rows - 4, DRONE, *PADS)


def s12_singularity(sec):
    # The second peak, with the bouncing bass. At "singularity" (row 99) the floor drops away
    # for a bar: pads, a deep hit and a high bell, the lead coming back in its second half;
    # then the groove returns.
    gap_start, gap_end = 96, 128
    fill = sec.rows - 7
    crash_hit(sec, 0, 60, boom_vol=56)
    drums(sec, 60, until=gap_start, backbeat="both", hats="16", open_hats=True, ghost=True)
    drums(sec, 62, first_row=gap_end, until=fill, backbeat="both", hats="16", open_hats=True,
          ghost=True)
    bass_line(sec, MAIN, 48, style="bounce", until=gap_start)
    bass_line(sec, MAIN, 48, style="bounce", first_bar=4, until=fill, octave_layer=20)
    pads(sec, MAIN, 22)
    arpeggio(sec, MAIN, 18, until=fill, octave=1, order=[0, 2, 4, 2, 1, 3, 5, 3])
    melody(sec, THEME[4:] + THEME[:2], 0, LEAD, "lead", 42, echo=(LEAD_ECHO, 6, 0.4, 216))
    sec.put(40, FX, "C-4", "crash", 40)
    sec.put(60, FX, "C-4", "crash", 40)
    sec.off(gap_start, BASS, LOW, LEAD)
    sec.put(99, LOW, "C-4", "boom", 64)
    sec.put(99, FX, "C-4", "crash", 50)
    sec.put(99, BELL, "D-6", "bell", 44)
    sec.put(105, LEAD_ECHO, "D-6", "bell", 18, pan=200)
    sec.put(gap_end - 16, FX, "C-4", "riser", 30)
    snare_roll(sec, gap_end - 8, gap_end, 24, 44, step_change=gap_end - 4)
    crash_hit(sec, gap_end, 56, boom_vol=48)
    sec.off(fill, LEAD)
    tom_fill(sec, fill, 52, ("A-4", "F-4", "D-4", "A-3"))


def s13_finale(sec):
    # The greetings: the whole theme over everything (a crash where the view starts to roll,
    # row 145), then one thinner bar under which the title's drone returns, and a rest on
    # D minor with the title's bell, released in time for the song to begin again from
    # silence.
    full_end = 8 * ROWS_PER_BAR
    thin_end = 9 * ROWS_PER_BAR
    release = sec.rows - 48     # the drone's release lasts 2.2 s of the remaining 2.9
    crash_hit(sec, 0, 62, boom_vol=62)
    drums(sec, 62, until=full_end, backbeat="both", hats="16", open_hats=True, ghost=True)
    bass_line(sec, MAIN, 50, until=full_end, octave_layer=22)
    pads(sec, MAIN, 22, last_bar=8)
    arpeggio(sec, MAIN, 18, until=full_end, octave=1)
    chip_chords(sec, MAIN, 16, until=full_end)
    melody(sec, THEME, 0, LEAD, "lead", 44, echo=(LEAD_ECHO, 6, 0.4, 216))
    sec.put(144, FX, "C-4", "crash", 48)
    # Thinning: the kick and hats, one chord, the lead's long D, the drone swelling under.
    crash_hit(sec, full_end, 54)
    sec.off(full_end, BELL)
    drums(sec, 46, first_row=full_end, until=thin_end, hats="8")
    bass_line(sec, ["Bb"], 44, style="long", first_bar=8, last_bar=9)
    pads(sec, ["Bb"], 24, first_bar=8, last_bar=9)
    arpeggio(sec, ["Bb"], 16, first_bar=8, last_bar=9)
    melody(sec, ["D-5 - - - - - - - - - - - - - - ."], 8, LEAD, "lead", 38,
           echo=(LEAD_ECHO, 6, 0.4, 216))
    sec.put(full_end, DRONE, "D-2", "drone", 48, pan=80)
    sec.put(full_end, LOW, "A-2", "drone", 26, pan=176)
    # Rest: the title's bell over a last D minor that fades away.
    sec.off(thin_end, BASS, ARP, ARP_ECHO)
    pads(sec, ["Dm"], 24, first_bar=9, last_bar=10)
    volume_ramp(sec, PADS, thin_end + 8, release, 24, 6, every=8)
    for row, pitch in BELL_MOTIF[:5]:
        sec.put(thin_end + row, BELL, pitch, "bell", 34 - row * 0.3)
        sec.put(thin_end + row + 6, LEAD_ECHO, pitch, "bell", 13, pan=200)
    sec.put(thin_end, KICK, "C-4", "kick", 28)
    sec.put(thin_end + 16, KICK, "C-4", "kick", 18)
    sec.off(release, DRONE, LOW, *PADS)


SECTIONS = [s1_title, s2_whiteout, s3_reveal, s4_so_where_am_i, s5_cannot_find,
            s6_look_through, s7_cannot_find_them, s8_walk_out, s9_tombstone, s10_prisoner,
            s11_first_part, s12_torus_intro, s12_singularity, s13_finale]

# Channels whose held sounds a section lets ring on from the one before (all other held
# notes are released where a section begins, unless it starts a note there itself).
CARRY = {
    "s2_whiteout": {DRONE, LOW},
    "s3_reveal": {DRONE},
    "s12_torus_intro": {DRONE},
}


# The dynamics across the piece: each section's volumes are scaled by its level.
LEVELS = {
    "s1_title": 0.78, "s2_whiteout": 0.85, "s4_so_where_am_i": 0.9, "s5_cannot_find": 0.93,
    "s8_walk_out": 0.78, "s11_first_part": 0.75,
}


def compose():
    layout, total = scene_rows()
    grid = Grid(total)
    sections = []
    for (start, rows), build in zip(layout, SECTIONS):
        sec = Section(grid, start, rows, LEVELS.get(build.__name__, 1.0))
        build(sec)
        sections.append((start, rows, build.__name__))
    release_held_notes(grid, sections)
    release_before_next_chord(grid, PAD_LIKE)
    return grid, sections


def release_held_notes(grid, sections):
    held_ins = {INS[name] for name, _m, _b, _r, _p, _e, sustain, _f in INSTRUMENTS
                if sustain is not None}
    for start, _rows, name in sections:
        for ch in range(CHANNELS):
            if ch in CARRY.get(name, ()) or grid.has_note(start, ch):
                continue
            # The last note before the section starts (the song loops, so the first section
            # looks at the end of the piece).
            last = None
            for row in list(range(start - 1, -1, -1)) + list(range(grid.rows - 1, start, -1)):
                cell = grid.cells.get((row, ch))
                if cell and cell[0]:
                    last = cell
                    break
            if last and last[0] != KEY_OFF and last[1] in held_ins:
                grid.put(start, ch, KEY_OFF)


# A held note that the next note on its channel restarts is cut off by the card at whatever
# level it has then, which clicks. So the key is released one row earlier: by the time the
# card stops the voice, the pad's envelope has dropped it 18 dB and the fadeouts of bass and
# lead have taken them below -30 dB.
PAD_LIKE = {"pad", "bass", "lead"}


def release_before_next_chord(grid, names):
    ins_numbers = {INS[name] for name in names}
    for ch in range(CHANNELS):
        held = False
        for row in range(grid.rows):
            cell = grid.cells.get((row, ch))
            if not cell or not cell[0]:
                continue
            if cell[0] == KEY_OFF:
                held = False
                continue
            if held and row > 0 and not grid.has_note(row - 1, ch):
                grid.put(row - 1, ch, KEY_OFF)
            held = cell[1] in ins_numbers


# ---------------------------------------------------------------------------------------------
# XM writer.

def quantise(values, bits):
    top = 127 if bits == 8 else 32767
    return [max(-top - 1, min(top, round(v * top))) for v in values]


def delta_bytes(samples, bits):
    out = bytearray()
    previous = 0
    for s in samples:
        if bits == 8:
            out.append((s - previous) & 0xFF)
        else:
            out += struct.pack("<H", (s - previous) & 0xFFFF)
        previous = s
    return bytes(out)


def envelope_bytes(points):
    data = b"".join(struct.pack("<HH", x, y) for x, y in (points or []))
    return data.ljust(48, b"\0")


def instrument_bytes(ins):
    values = quantise(ins.values, ins.bits)
    width = ins.bits // 8
    loop_type, loop_start, loop_length = 0, 0, 0
    if ins.loop:
        kind, start, end = ins.loop
        loop_type = 1 if kind == "forward" else 2
        values = values[:end]
        loop_start, loop_length = start * width, (end - start) * width
    header = bytearray()
    header += struct.pack("<I", 263)
    header += ins.name.encode("ascii").ljust(22, b"\0")
    header += struct.pack("<BH", 0, 1)
    header += struct.pack("<I", 40)
    header += bytes(96)
    header += envelope_bytes(ins.envelope)
    header += envelope_bytes(None)
    env_type = 0
    if ins.envelope:
        env_type = 1 | (2 if ins.sustain is not None else 0)
    header += struct.pack("<BBBBBBBBBB", len(ins.envelope or []), 0, ins.sustain or 0, 0, 0,
                          0, 0, 0, env_type, 0)
    header += struct.pack("<BBBB", 0, 0, 0, 0)       # no auto-vibrato
    header += struct.pack("<H", ins.fadeout)
    header = header.ljust(263, b"\0")
    sample = struct.pack("<IIIBbBBbB", len(values) * width, loop_start, loop_length, ins.volume,
                         ins.finetune, loop_type | (0x10 if ins.bits == 16 else 0), ins.pan,
                         ins.relative_note, 0)
    sample += ins.name.encode("ascii").ljust(22, b"\0")
    return bytes(header) + sample + delta_bytes(values, ins.bits)


def pattern_bytes(grid, start, rows):
    data = bytearray()
    for row in range(start, start + rows):
        for ch in range(CHANNELS):
            cell = grid.cells.get((row, ch), [0, 0, 0, 0, 0])
            mask = 0x80
            fields = bytearray()
            for bit, value in enumerate(cell):
                if value:
                    mask |= 1 << bit
                    fields.append(value)
            data.append(mask)
            data += fields
    return struct.pack("<IBHH", 9, 0, rows, len(data)) + bytes(data)


def build_module():
    grid, sections = compose()
    # Cut every section into patterns of two bars (the last one shorter); identical patterns
    # are stored once and named again in the order list.
    patterns, order = [], []
    for start, rows, _name in sections:
        for offset in range(0, rows, 2 * ROWS_PER_BAR):
            data = pattern_bytes(grid, start + offset, min(2 * ROWS_PER_BAR, rows - offset))
            if data not in patterns:
                patterns.append(data)
            order.append(patterns.index(data))
    assert len(order) <= 256 and len(patterns) <= 256
    instruments = [Instrument(*fields) for fields in INSTRUMENTS]
    header = bytearray(b"Extended Module: ")
    header += b"retrace soundtrack".ljust(20, b"\0")
    header += b"\x1a"
    header += b"make_soundtrack.py".ljust(20, b"\0")
    header += struct.pack("<HI", 0x0104, 276)
    header += struct.pack("<HHHHHHHH", len(order), 0, CHANNELS, len(patterns), len(instruments),
                          1, SPEED, TEMPO)
    header += bytes(order).ljust(256, b"\0")
    body = b"".join(patterns) + b"".join(instrument_bytes(i) for i in instruments)
    return bytes(header) + body


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "data", "soundtrack.xm")
    check = "--check" in argv[1:]
    unknown = [a for a in argv[1:] if a != "--check"]
    if unknown:
        print(f"make_soundtrack.py: unknown argument {unknown[0]}", file=sys.stderr)
        return 2
    module = build_module()
    if check:
        with tempfile.TemporaryDirectory() as scratch:
            fresh = os.path.join(scratch, "soundtrack.xm")
            with open(fresh, "wb") as f:
                f.write(module)
            try:
                with open(target, "rb") as f:
                    committed = f.read()
            except OSError:
                print("make_soundtrack.py: data/soundtrack.xm is missing", file=sys.stderr)
                return 1
            with open(fresh, "rb") as f:
                if f.read() != committed:
                    print("make_soundtrack.py: data/soundtrack.xm differs from what this "
                          "script makes; run it and commit the result", file=sys.stderr)
                    return 1
        return 0
    temp = target + ".tmp"
    with open(temp, "wb") as f:
        f.write(module)
    os.replace(temp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
