#!/usr/bin/env python3
"""Writes tests/web/tone.xm, the module the browser check drops onto the page.

One channel holds one steady tone, A-4 (about 440 Hz: a 32-value sine cycle played at
14064 Hz), for the whole song; the song loops to its first row. Nothing in it sounds like the
embedded soundtrack, so the check can tell by the spectrum alone which module plays. Its first
row also carries effect I, which no XM player knows: the converter reports it as not kept (so
the check sees the page pass that on) and the tone sounds as without it.

    make_tone_module.py           write tests/web/tone.xm
    make_tone_module.py --check   exit 1 if the committed file differs from what this makes
"""

import math
import os
import struct
import sys

CYCLE = 32           # sine values in the looped cycle
EFFECT_I = 18        # XM effect numbers count 0-9, then A = 10
NOTE_A4 = 58         # XM note number: C-0 is 1
VOLUME = 48          # of 64
ROWS = 64
SPEED, TEMPO = 6, 125


def sine_cycle():
    values = [round(32767 * 0.9 * math.sin(2 * math.pi * i / CYCLE)) for i in range(CYCLE)]
    out = bytearray()
    previous = 0
    for v in values:
        out += struct.pack("<H", (v - previous) & 0xFFFF)
        previous = v
    return bytes(out)


def instrument():
    header = bytearray()
    header += struct.pack("<I", 263)
    header += b"sine".ljust(22, b"\0")
    header += struct.pack("<BH", 0, 1)           # type, one sample
    header += struct.pack("<I", 40)              # sample header size
    header += bytes(96)                          # every note plays sample 0
    header += bytes(48) + bytes(48)              # no envelopes
    header += bytes(10)                          # point counts, sustain, loops, types
    header += bytes(4)                           # no auto-vibrato
    header += struct.pack("<H", 0)               # fadeout
    header = header.ljust(263, b"\0")
    data = sine_cycle()
    sample = struct.pack("<IIIBbBBbB", len(data), 0, len(data), 64, 0, 0x01 | 0x10, 128, 0, 0)
    sample += b"sine".ljust(22, b"\0")
    return bytes(header) + sample + data


def pattern():
    cells = bytearray([0x80 | 0x01 | 0x02 | 0x04 | 0x08 | 0x10, NOTE_A4, 1, 0x10 + VOLUME, EFFECT_I, 0x11])
    cells += bytes([0x80]) * (ROWS - 1)          # the other rows are empty
    return struct.pack("<IBHH", 9, 0, ROWS, len(cells)) + bytes(cells)


def build_module():
    header = bytearray(b"Extended Module: ")
    header += b"retrace test tone".ljust(20, b"\0")
    header += b"\x1a"
    header += b"make_tone_module.py".ljust(20, b"\0")
    header += struct.pack("<HI", 0x0104, 276)
    header += struct.pack("<HHHHHHHH", 1, 0, 1, 1, 1, 1, SPEED, TEMPO)
    header += bytes(256)                         # order list: pattern 0
    return bytes(header) + pattern() + instrument()


def main(argv):
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tone.xm")
    unknown = [a for a in argv[1:] if a != "--check"]
    if unknown:
        print(f"make_tone_module.py: unknown argument {unknown[0]}", file=sys.stderr)
        return 2
    module = build_module()
    if "--check" in argv[1:]:
        try:
            with open(target, "rb") as f:
                committed = f.read()
        except OSError:
            print("make_tone_module.py: tests/web/tone.xm is missing", file=sys.stderr)
            return 1
        if committed != module:
            print("make_tone_module.py: tests/web/tone.xm differs from what this script makes; "
                  "run it and commit the result", file=sys.stderr)
            return 1
        return 0
    temp = target + ".tmp"
    with open(temp, "wb") as f:
        f.write(module)
    os.replace(temp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
