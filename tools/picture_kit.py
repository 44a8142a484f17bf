"""Helpers shared by the picture generators (make_pictures.py, make_opening_pictures.py).

Everything here uses only +, -, *, / and integer operations, so what the generators make
from it is the same on every machine.
"""

import os
import struct
import sys
import tempfile
import zlib


def sq(v):
    return v * v


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def lattice_hash(ix, iy, seed):
    """A 32-bit integer hash of two integer coordinates and a seed."""
    h = (ix * 374761393 + iy * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return h ^ (h >> 16)


# The generators read the hash at two precisions; each keeps its own so that its pictures
# stay what they are.


def hash2_unit24(ix, iy, seed):
    """A lattice value in 0..1 from the hash's low 24 bits (the texture pictures)."""
    return (lattice_hash(ix, iy, seed) & 0xFFFFFF) / 16777215.0


def hash2_unit16(ix, iy, seed):
    """A lattice value in 0..1 from the hash's low 16 bits (the reveal's pictures)."""
    return (lattice_hash(ix, iy, seed) & 0xFFFF) / 65535.0


def rgb565_to_rgb888(colour):
    """A 5:6:5 colour widened to 8 bits a channel (the top bits repeated into the bottom)."""
    r, g, b = colour >> 11, (colour >> 5) & 63, colour & 31
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def write_png(path, width, height, rows):
    """An 8-bit RGB PNG; `rows` holds `height` rows of `width` (r, g, b) tuples."""
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def write_or_check(tool, files, data_dir, out_dir, check):
    """Writes `files` (name -> bytes) into out_dir, or with `check` compares them with the
    committed files in data_dir. Returns the exit code.

    Written into a scratch folder beside the targets and renamed, so a failed run leaves no
    half-written file in place.
    """
    if check:
        for name, fresh in files.items():
            try:
                with open(os.path.join(data_dir, name), "rb") as f:
                    committed = f.read()
            except OSError:
                print(f"{tool}: data/{name} is missing", file=sys.stderr)
                return 1
            if committed != fresh:
                print(f"{tool}: data/{name} differs from what tools/{tool}.py makes; rerun it", file=sys.stderr)
                return 1
        return 0
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as scratch:
        for name, data in files.items():
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(data)
        for name in files:
            os.replace(os.path.join(scratch, name), os.path.join(out_dir, name))
    return 0
