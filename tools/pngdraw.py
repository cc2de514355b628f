"""Anti-aliased pictures drawn from a sample function, written as PNGs.

Shared by the drawings of the warning sign and of the icon, so both have the
same edges and the same file format. Only the Python standard library is used.
"""

import struct
import zlib

YELLOW = (0xE1, 0xD0, 0x40)
BLACK = (0x00, 0x00, 0x00)
GREY = (0x80, 0x80, 0x80)


def sign_sample(d, marked, border, rim_solid, rim_fade):
    """Colour and opacity (0..1) of a point of a sign at signed distance d
    from its face's outline (negative inside): a yellow face, black where
    marked, then a black border, a grey rim up to rim_solid that fades out
    by rim_fade, and transparency beyond."""
    if d < 0:
        return (BLACK, 1.0) if marked else (YELLOW, 1.0)
    if d < border:
        return BLACK, 1.0
    if d < rim_solid:
        return GREY, 1.0
    if d < rim_fade:
        return GREY, (rim_fade - d) / (rim_fade - rim_solid)
    return BLACK, 0.0


def pixel(sample, x, y, subsamples, scale=1.0):
    """The colour of pixel (x, y): sample(point) -> (colour, alpha) averaged
    over subsamples x subsamples points, the point scaled into the drawing."""
    r = g = b = a = 0.0
    for sy in range(subsamples):
        for sx in range(subsamples):
            p = ((x + (sx + 0.5) / subsamples) * scale, (y + (sy + 0.5) / subsamples) * scale)
            colour, alpha = sample(p)
            r += colour[0] * alpha
            g += colour[1] * alpha
            b += colour[2] * alpha
            a += alpha
    if a == 0:
        return (0, 0, 0, 0)
    count = subsamples * subsamples
    return (round(r / a), round(g / a), round(b / a), round(255 * a / count))


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    """Rows of (r, g, b, a) pixels as an 8-bit RGBA, non-interlaced PNG."""
    raw = b"".join(b"\x00" + bytes(channel for px in row for channel in px) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))
