#!/usr/bin/env python3
"""Draws the two grey pictures of the reveal scene.

Output, each a table of ten little-endian RGB565 greys (20 bytes) followed by 4-bit pixels,
two to a byte, the low nibble the left pixel; nibble 9 is transparent:
  data/picture_a.bin  320x117 (18740 bytes): a graveyard under a moon, tombstones and a bare
                      tree against the sky. The show lays it into a negative texture and
                      negates again, so a grey darkens the positive texture: index 0 shows the
                      texture as it is, index 8 darkest, and the sky is left transparent.
  data/picture_b.bin  160x150 (12020 bytes): a pointed stone window with a hooded figure
                      behind lit glass. The show adds its greys to the positive texture, so
                      index 8 is brightest; around the window it is transparent.

Shapes are filled at pixel centres, bevelled and lit from the upper left, and turned into
the nine opaque greys by an 8x8 ordered dither that weighs the greys by their real levels.
Only +, -, *, /, sqrt (all correctly rounded) and integer operations are used, so the output is the same on every
machine.

Usage: make_opening_pictures.py [--out DIR] [--check] [--preview DIR]
  --check    regenerate and fail if the files in data/ differ.
  --preview  also write PNGs of the pictures (greys as stored, transparent as magenta).
"""

import argparse
import os
from math import sqrt
import struct
import sys

from picture_kit import clamp01, hash2_unit16, rgb565_to_rgb888, sq, write_or_check, write_png

GREYS = [0x0000, 0x0861, 0x2945, 0x39E7, 0x4A69, 0x528A, 0x52AA, 0x5ACB, 0x632C, 0xFFFF]
TRANSPARENT = 9
# The level each opaque grey adds, in green units of 0..63 (the finest channel).
LEVELS = [(g >> 5) & 63 for g in GREYS[:9]]  # 0, 3, 10, 15, 19, 20, 21, 22, 25
TOP = LEVELS[-1]

BAYER8 = [
    [0, 32, 8, 40, 2, 34, 10, 42],
    [48, 16, 56, 24, 50, 18, 58, 26],
    [12, 44, 4, 36, 14, 46, 6, 38],
    [60, 28, 52, 20, 62, 30, 54, 22],
    [3, 35, 11, 43, 1, 33, 9, 41],
    [51, 19, 59, 27, 49, 17, 57, 25],
    [15, 47, 7, 39, 13, 45, 5, 37],
    [63, 31, 55, 23, 61, 29, 53, 21],
]


# --- Noise -------------------------------------------------------------------------------


def value_noise(x, y, seed):
    ix, iy = int(x // 1), int(y // 1)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = hash2_unit16(ix, iy, seed)
    b = hash2_unit16(ix + 1, iy, seed)
    c = hash2_unit16(ix, iy + 1, seed)
    d = hash2_unit16(ix + 1, iy + 1, seed)
    top = a + (b - a) * sx
    bottom = c + (d - c) * sx
    return top + (bottom - top) * sy


def fbm(x, y, seed, octaves=4):
    total, amplitude, norm = 0.0, 1.0, 0.0
    for o in range(octaves):
        total += amplitude * value_noise(x, y, seed + o * 17)
        norm += amplitude
        amplitude *= 0.5
        x *= 2.0
        y *= 2.0
    return total / norm


# --- A canvas of brightness and coverage -------------------------------------------------


class Canvas:
    """Brightness 0..1 as seen on screen, and whether a pixel is drawn at all."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.lum = [[0.0] * width for _ in range(height)]
        self.opaque = [[False] * width for _ in range(height)]

    def mask(self, inside, box=None):
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(x1) + 1), min(self.height, int(y1) + 1)
        return {(x, y) for y in range(y0, y1) for x in range(x0, x1) if inside(x + 0.5, y + 0.5)}

    def paint(self, pixels, shade):
        """shade(x, y) -> brightness for every pixel of the set."""
        for x, y in pixels:
            self.lum[y][x] = clamp01(shade(x, y))
            self.opaque[y][x] = True

    def clear(self, pixels):
        for x, y in pixels:
            self.opaque[y][x] = False


def bevel(pixels, width):
    """Height 0..1 rising over `width` pixels from a shape's edge, by distance to outside."""
    height = {}
    r = int(width) + 1
    offsets = [(dx, dy, sqrt(dx * dx + dy * dy)) for dy in range(-r, r + 1) for dx in range(-r, r + 1)]
    offsets = [o for o in offsets if 0 < o[2] <= r]
    offsets.sort(key=lambda o: o[2])
    for x, y in pixels:
        d = r
        for dx, dy, dist in offsets:
            if (x + dx, y + dy) not in pixels:
                d = dist
                break
        height[(x, y)] = min(d, width) / width
    return height


def lit(pixels, width, base, strength, grain=0.0, seed=0, scale=0.15):
    """A shader for a bevelled shape lit from the upper left, with a stone grain."""
    h = bevel(pixels, width)

    def at(x, y):
        return h.get((x, y), 0.0)

    def shade(x, y):
        dx = at(x + 1, y) - at(x - 1, y)
        dy = at(x, y + 1) - at(x, y - 1)
        # Normal (-dx, -dy, 1) against a light from the upper left and the front.
        light = 0.6 * dx + 0.6 * dy
        v = base + strength * light
        if grain:
            v += grain * (fbm(x * scale, y * scale, seed) - 0.5)
        return v

    return shade


# --- Shapes ------------------------------------------------------------------------------


def ellipse(cx, cy, rx, ry):
    return lambda x, y: sq((x - cx) / rx) + sq((y - cy) / ry) <= 1.0


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit

    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def capsule(ax, ay, bx, by, r0, r1):
    """A stroke from a to b whose half-width goes from r0 to r1 (branches, limbs)."""
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy

    def inside(x, y):
        t = clamp01(((x - ax) * vx + (y - ay) * vy) / length2)
        px, py = ax + vx * t - x, ay + vy * t - y
        r = r0 + (r1 - r0) * t
        return px * px + py * py <= r * r

    return inside


def bounds(points, pad=0):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad)


# --- Dither to the stored greys ----------------------------------------------------------


def to_indices(canvas, darkens):
    """Nibbles from brightness: a target level between two greys picks the upper one where
    the ordered threshold says so. `darkens`: a grey makes the screen darker (picture_a)."""
    rows = []
    for y in range(canvas.height):
        row = []
        for x in range(canvas.width):
            if not canvas.opaque[y][x]:
                row.append(TRANSPARENT)
                continue
            b = canvas.lum[y][x]
            target = (1.0 - b if darkens else b) * TOP
            threshold = (BAYER8[y % 8][x % 8] + 0.5) / 64.0
            index = 0
            while index < 8 and LEVELS[index + 1] <= target:
                index += 1
            if index < 8:
                low, high = LEVELS[index], LEVELS[index + 1]
                if (target - low) / (high - low) > threshold:
                    index += 1
            row.append(index)
        rows.append(row)
    return rows


def encode(rows):
    flat = [n for row in rows for n in row]
    table = b"".join(struct.pack("<H", g) for g in GREYS)
    return table + bytes(flat[i] | (flat[i + 1] << 4) for i in range(0, len(flat), 2))


# --- picture_a: the graveyard ------------------------------------------------------------


def tombstone_shapes():
    """(outline, box, kind) for each stone; kinds: slab, cross, obelisk, round."""
    stones = []

    def slab(cx, base, w, h, lean=0.0):
        top = base - h
        r = w / 2

        def inside(x, y):
            # Undo a lean about the base, then a rectangle with a half-round top.
            x = x - lean * (base - y)
            if y > base or x < cx - r or x >= cx + r:
                return False
            if y >= top + r:
                return True
            return sq(x - cx) + sq(y - (top + r)) <= r * r

        stones.append((inside, (cx - r - abs(lean) * h - 1, top - 1, cx + r + abs(lean) * h + 1, base), "slab", (cx, top, w, h)))

    def cross(cx, base, h, arm):
        top = base - h
        shape = union(rect(cx - 2.5, top, cx + 2.5, base), rect(cx - arm, top + 5, cx + arm, top + 10))
        stones.append((shape, (cx - arm - 1, top - 1, cx + arm + 1, base), "cross", (cx, top, arm, h)))

    def obelisk(cx, base, h):
        top = base - h
        pts = [(cx - 6, base), (cx - 4, top + 6), (cx, top), (cx + 4, top + 6), (cx + 6, base)]
        stones.append((polygon(pts), bounds(pts, 1), "obelisk", (cx, top, 12, h)))

    slab(14, 104, 16, 24, lean=-0.12)
    cross(38, 101, 30, 9)
    slab(61, 107, 20, 30)
    obelisk(86, 103, 44)
    slab(108, 100, 14, 19, lean=0.1)
    cross(131, 97, 26, 8)
    slab(156, 103, 22, 33)
    slab(182, 99, 15, 21)
    cross(204, 104, 34, 10)
    slab(228, 100, 18, 26, lean=0.08)
    obelisk(249, 102, 38)
    slab(272, 106, 21, 28, lean=-0.06)
    cross(296, 100, 28, 8)
    return stones


def draw_picture_a():
    w, h = 320, 117
    c = Canvas(w, h)

    # A moon high on the left, a pale disc with a darker sea; the sky stays open around it.
    moon = c.mask(ellipse(40, 17, 11, 11), (28, 5, 52, 29))
    c.paint(moon, lambda x, y: 0.97 - 0.25 * (fbm(x * 0.25, y * 0.25, 7) > 0.58) - 0.12 * clamp01(sqrt(sq(x - 34) + sq(y - 12)) / 14 - 0.4))

    # Far hills, then the ground rising to a ridge; darker towards the viewer.
    def hill_top(x):
        return 58 + 6 * fbm(x * 0.02, 0.5, 3, 3) * 2 - 10 * clamp01(1 - sq((x - 250) / 70)) * 0.8

    hills = c.mask(lambda x, y: y >= hill_top(x), (0, 40, w - 1, h - 1))
    c.paint(hills, lambda x, y: 0.55 - 0.004 * (y - 50) + 0.12 * (fbm(x * 0.08, y * 0.08, 11) - 0.5))

    def ground_top(x):
        return 84 + 5 * (fbm(x * 0.03, 2.5, 5, 3) - 0.5) * 2 + 3 * sq((x - 160) / 160)

    ground = c.mask(lambda x, y: y >= ground_top(x), (0, 70, w - 1, h - 1))
    c.paint(ground, lambda x, y: 0.42 - 0.011 * (y - 84) + 0.18 * (fbm(x * 0.12, y * 0.3, 13) - 0.5))

    # A bare tree on the right: trunk, boughs and twigs reaching into the sky.
    limbs = [
        (300, 96, 302, 60, 5, 3.2), (302, 60, 288, 40, 3, 2), (288, 40, 272, 30, 2, 1), (288, 40, 290, 22, 1.8, 0.8),
        (302, 62, 314, 42, 2.6, 1.6), (314, 42, 318, 26, 1.6, 0.7), (314, 42, 306, 30, 1.2, 0.6),
        (272, 30, 258, 28, 1, 0.5), (272, 30, 270, 18, 0.9, 0.5), (301, 72, 284, 64, 2, 1), (284, 64, 270, 58, 1.2, 0.6),
        (302, 52, 296, 34, 1.6, 0.8), (296, 34, 300, 20, 1, 0.5),
    ]
    tree_shape = union(*[capsule(*l) for l in limbs])
    tree = c.mask(tree_shape, (250, 10, 319, 100))
    c.paint(tree, lambda x, y: 0.08 + 0.1 * (fbm(x * 0.3, y * 0.3, 19) - 0.5))

    # The stones, lit by the moon from the upper left; each slab carries a carved cross.
    for inside, box, kind, (cx, top, size, height) in tombstone_shapes():
        pixels = c.mask(inside, box)
        base = 0.66 + 0.12 * hash2_unit16(int(cx), 1, 23)
        c.paint(pixels, lit(pixels, 2.5, base, 0.55, grain=0.35, seed=int(cx), scale=0.3))
        if kind == "slab" and height > 22:
            carve = c.mask(union(rect(cx - 1, top + 7, cx + 1, top + 19), rect(cx - 4, top + 10, cx + 4, top + 12)), box)
            c.paint({p for p in carve if p in pixels}, lambda x, y: 0.2)
        # A shadow thrown to the right on the ground.
        shadow = c.mask(lambda x, y: inside(x - 4, y - 0.0) and not inside(x, y), box and (box[0], box[3] - 3, box[2] + 6, box[3] + 2))
        c.paint({p for p in shadow if c.opaque[p[1]][p[0]]}, lambda x, y: c.lum[y][x] * 0.45)

    # Grass in front of the stones' feet.
    blades = set()
    for i in range(0, w, 2):
        height = 3 + int(6 * hash2_unit16(i, 7, 29))
        lean = (hash2_unit16(i, 8, 29) - 0.5) * 0.8
        base_y = 109 + int(4 * hash2_unit16(i, 9, 29))
        for k in range(height):
            x = int(i + lean * k)
            y = base_y - k
            if 0 <= x < w and 0 <= y < h:
                blades.add((x, y))
    c.paint(blades, lambda x, y: 0.12)
    c.paint(c.mask(rect(0, 112, w, h)), lambda x, y: 0.1 + 0.1 * (fbm(x * 0.2, y * 0.5, 31) - 0.5))
    return c


# --- picture_b: the window ---------------------------------------------------------------


def draw_picture_b():
    w, h = 160, 150
    c = Canvas(w, h)
    cx = 80.0

    def pointed_arch(half, radius, spring, bottom):
        # Two arcs of the same radius, each centred on the far side of the middle, meet in
        # a point above the springing line; arches with the same centres are concentric.
        offset = radius - half

        def inside(x, y):
            if abs(x - cx) > half or y > bottom:
                return False
            if y >= spring:
                return True
            dl = sq(x - (cx + offset)) + sq(y - spring)
            dr = sq(x - (cx - offset)) + sq(y - spring)
            return dl <= radius * radius and dr <= radius * radius

        return inside

    outer = pointed_arch(50, 75, 80, 138)
    inner = pointed_arch(38, 63, 80, 126)

    frame = c.mask(lambda x, y: outer(x, y) and not inner(x, y))
    c.paint(frame, lit(frame, 4, 0.42, 0.75, grain=0.4, seed=41, scale=0.22))

    # Light behind the glass: brightest at the middle, falling off to the stone.
    glass = c.mask(inner)

    def glow(x, y):
        d = sqrt(sq((x - cx) / 40) + sq((y - 80) / 60))
        return 0.98 - 0.45 * d * d + 0.1 * (fbm(x * 0.1, y * 0.1, 43) - 0.5)

    c.paint(glass, glow)

    # The figure behind the glass: a hooded head and shoulders in silhouette, rim-lit.
    hood = ellipse(cx + 2, 62, 14, 18)
    body = polygon([(cx - 30, 127), (cx - 22, 92), (cx - 10, 76), (cx + 18, 76), (cx + 30, 94), (cx + 36, 127)])
    figure_shape = union(hood, body)
    figure = c.mask(lambda x, y: figure_shape(x, y) and inner(x, y))

    def figure_shade(x, y):
        # Backlit: dark, with the light spilling round its edges.
        rim = not (figure_shape(x - 2, y) and figure_shape(x + 2, y) and figure_shape(x, y - 2))
        return 0.4 if rim else 0.02

    c.paint(figure, figure_shade)

    # Mullion and transom in front, and lead lines in a lozenge grid on the glass.
    leads = c.mask(
        lambda x, y: inner(x, y)
        and not figure_shape(x, y)
        and (abs(((x - cx) + (y - 40)) % 16 - 8) < 0.6 or abs(((x - cx) - (y - 40)) % 16 - 8) < 0.6)
    )
    c.paint(leads, lambda x, y: c.lum[y][x] * 0.45)
    bars = c.mask(lambda x, y: inner(x, y) and (abs(x - cx) < 3 or 84 <= y < 90))
    c.paint(bars, lit(bars, 1.5, 0.3, 0.6))

    # The sill, wider than the frame, and its shadow line.
    sill_shape = polygon([(cx - 58, 138), (cx + 58, 138), (cx + 62, 146), (cx - 62, 146)])
    sill = c.mask(sill_shape)
    c.paint(sill, lit(sill, 2.5, 0.5, 0.7, grain=0.3, seed=47, scale=0.3))
    under = c.mask(rect(cx - 60, 146, cx + 60, 149))
    c.paint(under, lambda x, y: 0.05)
    return c


# --- Files -------------------------------------------------------------------------------


def preview_rows(rows):
    """The pictures' nibbles as RGB: the greys as stored, transparent as magenta."""
    return [[(255, 0, 255) if n == TRANSPARENT else rgb565_to_rgb888(GREYS[n]) for n in row] for row in rows]


def generate(preview_dir=None):
    pictures = {
        "picture_a.bin": (draw_picture_a(), True),
        "picture_b.bin": (draw_picture_b(), False),
    }
    files = {}
    for name, (canvas, darkens) in pictures.items():
        rows = to_indices(canvas, darkens)
        files[name] = encode(rows)
        if preview_dir:
            write_png(os.path.join(preview_dir, name.replace(".bin", ".png")), canvas.width, canvas.height,
                      preview_rows(rows))
    return files


def main():
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    data_dir = os.path.join(repo, "data")
    parser = argparse.ArgumentParser(description="Draws data/picture_a.bin and data/picture_b.bin.")
    parser.add_argument("--out", default=data_dir, help="folder to write into (default: data/)")
    parser.add_argument("--check", action="store_true", help="fail if the committed files differ")
    parser.add_argument("--preview", help="also write PNGs of the pictures into this folder")
    args = parser.parse_args()
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
    return write_or_check("make_opening_pictures", generate(args.preview), data_dir, args.out, args.check)


if __name__ == "__main__":
    sys.exit(main())
