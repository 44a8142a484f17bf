#!/usr/bin/env python3
"""Draws the show's three 64x64 paletted pictures and the 320x45 title image.

Output: data/pictures.bin, 28224 bytes:
  three pictures of 4608 bytes each (a palette of 256 little-endian RGB565 values, then
  64x64 palette indices row by row): 0 a many-coloured plasma, 1 blue clouds, 2 orange
  flames; then the title image, 320x45 bytes of 0 or 255 (a horizontal line running into an
  ellipse).

Every picture tiles: all its patterns are periodic over 64 pixels in both directions. The
show enlarges the pictures four times and blurs them, so they carry detail down to a pixel.

Only +, -, *, / and integer operations are used on the way to a byte (the sine below is a
series, not the C library's), so the output is the same on every machine.

Usage: make_pictures.py [--out DIR] [--check] [--preview DIR]
  --check    regenerate and fail if data/pictures.bin differs.
  --preview  also write PNGs of the pictures and of the title image into this folder.
"""

import argparse
import os
import sys

from picture_kit import clamp01, hash2_unit24, rgb565_to_rgb888, write_or_check, write_png

SIZE = 64
TAU = 6.283185307179586

# --- Arithmetic that is the same everywhere ---------------------------------------------


def sin(x):
    """sin(x) by range reduction and a Taylor series; correctly rounded basic operations only."""
    x = x % TAU
    if x > TAU / 2:
        x -= TAU
    # Now -pi..pi; fold to -pi/2..pi/2 so the series converges fast.
    if x > TAU / 4:
        x = TAU / 2 - x
    elif x < -TAU / 4:
        x = -TAU / 2 - x
    term = x
    total = x
    x2 = x * x
    for n in range(1, 12):
        term *= -x2 / ((2 * n) * (2 * n + 1))
        total += term
    return total


def cos(x):
    return sin(x + TAU / 4)


def fade(t):
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0)


def fbm(x, y, base_period, octaves, seed, gain=0.5, stretch_y=1):
    """Sum of octaves over pixel coordinates (x, y) in 0..64; each octave tiles over 64 pixels.

    An octave has `period` lattice cells across the picture horizontally and period / stretch_y
    cells vertically, so stretch_y > 1 draws tall shapes.
    """
    total = 0.0
    weight = 1.0
    norm = 0.0
    period = base_period
    for octave in range(octaves):
        period_y = max(1, period // stretch_y)
        u = x * period / SIZE
        v = y * period_y / SIZE
        # One lattice per octave, tiling as period x period_y cells.
        total += weight * value_noise_xy(u, v, period, period_y, seed + octave * 101)
        norm += weight
        weight *= gain
        period *= 2
    return total / norm


def value_noise_xy(u, v, period_x, period_y, seed):
    iu = int(u // 1)
    iv = int(v // 1)
    fu = fade(u - iu)
    fv = fade(v - iv)
    x0, x1 = iu % period_x, (iu + 1) % period_x
    y0, y1 = iv % period_y, (iv + 1) % period_y
    a = hash2_unit24(x0, y0, seed)
    b = hash2_unit24(x1, y0, seed)
    c = hash2_unit24(x0, y1, seed)
    d = hash2_unit24(x1, y1, seed)
    top = a + (b - a) * fu
    bottom = c + (d - c) * fu
    return top + (bottom - top) * fv


def rgb565(r, g, b):
    """r, g, b in 0..1 to an RGB565 value, each channel rounded to the nearest step."""
    ri = int(clamp01(r) * 31 + 0.5)
    gi = int(clamp01(g) * 63 + 0.5)
    bi = int(clamp01(b) * 31 + 0.5)
    return (ri << 11) | (gi << 5) | bi


def gradient(stops, t):
    """Piecewise-linear colour through (position, (r, g, b)) stops, t in 0..1."""
    t = clamp01(t)
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            f = (t - p0) / (p1 - p0) if p1 > p0 else 0.0
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return stops[-1][1]


def normalise(values):
    low = min(values)
    high = max(values)
    return [(v - low) / (high - low) for v in values]


def to_indices(values):
    return bytes(min(255, int(v * 256)) for v in values)


# --- The pictures -----------------------------------------------------------------------


def plasma():
    """Interfering waves, each a whole number of periods across the picture, warped by noise."""
    values = []
    for y in range(SIZE):
        for x in range(SIZE):
            wx = x + 9.0 * (fbm(x, y, 2, 3, 11) - 0.5)
            wy = y + 9.0 * (fbm(x, y, 2, 3, 23) - 0.5)
            a = TAU * wx / SIZE
            b = TAU * wy / SIZE
            v = sin(a + 0.7) + sin(2 * b + 1.9) + 0.8 * sin(a + b + 0.3) + 0.6 * sin(2 * a - b + 4.1)
            values.append(v)
    # Two trips round the colour wheel across the value range; the palette is a circle, so
    # wrapping past its end leaves no seam.
    low, high = min(values), max(values)
    cycles = [(2.0 * (v - low) / (high - low)) % 1.0 for v in values]
    palette = []
    for i in range(256):
        angle = TAU * i / 256.0
        r = 0.5 + 0.5 * cos(angle)
        g = 0.5 + 0.5 * cos(angle - TAU / 3)
        b = 0.5 + 0.5 * cos(angle - 2 * TAU / 3)
        # Full colour everywhere, a little brighter and darker in turns for depth.
        light = 0.88 + 0.12 * cos(3 * angle + 1.0)
        peak = max(r, g, b)
        palette.append(rgb565(light * r / peak, light * g / peak, light * b / peak))
    return palette, to_indices(cycles)


def clouds():
    """Billowing cumulus: warped fractal noise, bright tops on a deep blue sky."""
    values = []
    for y in range(SIZE):
        for x in range(SIZE):
            wx = x + 12.0 * (fbm(x, y, 3, 3, 41) - 0.5)
            wy = y + 12.0 * (fbm(x, y, 3, 3, 53) - 0.5)
            values.append(fbm(wx, wy, 3, 5, 67, gain=0.6))
    # A lighter sky: more of the picture in the middle blues and the bright tops.
    values = [v ** 0.8 for v in normalise(values)]
    stops = [
        (0.00, (0.01, 0.04, 0.25)),
        (0.30, (0.06, 0.18, 0.58)),
        (0.52, (0.20, 0.45, 0.88)),
        (0.72, (0.55, 0.75, 1.00)),
        (0.88, (0.85, 0.93, 1.00)),
        (1.00, (1.00, 1.00, 1.00)),
    ]
    palette = [rgb565(*gradient(stops, i / 255.0)) for i in range(256)]
    return palette, to_indices(values)


def flames():
    """Tongues of fire: tall turbulence swayed sideways, glowing from deep red to yellow."""
    values = []
    for y in range(SIZE):
        for x in range(SIZE):
            sway = 14.0 * (fbm(x, y, 2, 3, 71, stretch_y=2) - 0.5)
            lift = 10.0 * (fbm(x, y, 2, 2, 79) - 0.5)
            turbulence = 0.0
            weight = 1.0
            period = 4
            for octave in range(4):
                n = value_noise_xy((x + sway) * period / SIZE, (y + lift) * (period // 4) / SIZE * 2,
                                   period, max(1, (period // 4) * 2), 83 + octave)
                turbulence += weight * abs(2.0 * n - 1.0)
                weight *= 0.5
                period *= 2
            values.append(turbulence)
    values = normalise(values)
    # Thin gaps between the tongues burn brightest.
    values = [(1.0 - v) ** 1.6 for v in values]
    stops = [
        (0.00, (0.12, 0.00, 0.00)),
        (0.25, (0.50, 0.05, 0.00)),
        (0.50, (0.90, 0.30, 0.00)),
        (0.70, (1.00, 0.55, 0.05)),
        (0.88, (1.00, 0.80, 0.25)),
        (1.00, (1.00, 0.96, 0.70)),
    ]
    palette = [rgb565(*gradient(stops, i / 255.0)) for i in range(256)]
    return palette, to_indices(values)


TITLE_WIDTH = 320
TITLE_HEIGHT = 45


def title():
    """A straight line, five pixels thick, running from the middle into a ring on the right.

    The title scene lays this image under three credit lines, the middle one turned by 180
    degrees, and the finale inverts it under the greetings. Every name stays left of the line's
    start (column 160) and every role word and greeting inside the ring, each with a clear gap
    of at least three pixels, so the shapes frame the words instead of crossing them.

    Pixel centres are tested with integer arithmetic on doubled coordinates, so the shape is
    crisp at 1x with no half-covered pixels. Odd doubled semi-axes keep the ring's top, bottom
    and sides free of single-pixel nubs.
    """
    cx2, cy2 = 2 * 258, 2 * 22 + 1  # ring centre, doubled: between columns 257 and 258, on row 22
    outer_a, outer_b = 117, 43
    inner_a, inner_b = 103, 35
    half_thickness2 = 5  # doubled: rows 20..24
    line_start = 160
    rows = bytearray()
    for y in range(TITLE_HEIGHT):
        for x in range(TITLE_WIDTH):
            dx = 2 * x + 1 - cx2
            dy = 2 * y + 1 - cy2
            inside_outer = dx * dx * outer_b * outer_b + dy * dy * outer_a * outer_a <= (outer_a * outer_b) ** 2
            inside_inner = dx * dx * inner_b * inner_b + dy * dy * inner_a * inner_a <= (inner_a * inner_b) ** 2
            ring = inside_outer and not inside_inner
            on_line = line_start <= x and dx < 0 and not inside_inner and abs(dy) <= half_thickness2
            rows.append(255 if ring or on_line else 0)
    return bytes(rows)


def picture_bytes(palette, indices):
    assert len(palette) == 256 and len(indices) == SIZE * SIZE
    out = bytearray()
    for colour in palette:
        out += bytes((colour & 0xFF, colour >> 8))
    out += indices
    return bytes(out)


PICTURE_NAMES = ("plasma", "clouds", "flames")


def build(preview_dir=None):
    data = bytearray()
    for name, make in zip(PICTURE_NAMES, (plasma, clouds, flames)):
        palette, indices = make()
        data += picture_bytes(palette, indices)
        if preview_dir:
            rows = [[rgb565_to_rgb888(palette[i]) for i in indices[y * SIZE:(y + 1) * SIZE]] for y in range(SIZE)]
            write_png(os.path.join(preview_dir, name + ".png"), SIZE, SIZE, rows)
    image = title()
    data += image
    if preview_dir:
        rows = [[(v, v, v) for v in image[y * TITLE_WIDTH:(y + 1) * TITLE_WIDTH]] for y in range(TITLE_HEIGHT)]
        write_png(os.path.join(preview_dir, "title.png"), TITLE_WIDTH, TITLE_HEIGHT, rows)
    assert len(data) == 3 * 4608 + TITLE_WIDTH * TITLE_HEIGHT
    return bytes(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    data_dir = os.path.join(root, "data")
    parser.add_argument("--out", default=data_dir, help="folder for pictures.bin")
    parser.add_argument("--check", action="store_true", help="fail if the committed file differs")
    parser.add_argument("--preview", help="also write PNGs of the pictures into this folder")
    args = parser.parse_args()
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
    files = {"pictures.bin": build(args.preview)}
    return write_or_check("make_pictures", files, data_dir, args.out, args.check)


if __name__ == "__main__":
    sys.exit(main())
