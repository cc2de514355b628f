#!/usr/bin/env python3
"""Draws the updater's warning sign and writes it as a PNG.

A yellow triangle with a black border and a black exclamation mark, a grey
anti-aliased rim and a transparent surround: 56 x 55 pixels, 8-bit RGBA, not
interlaced. Only the Python standard library is used, so the picture can be
redrawn anywhere:

    tools/draw-warning.py App/Binary/warning.png
"""

import math
import sys

from pngdraw import encode_png, pixel, sign_sample

WIDTH, HEIGHT = 56, 55
SUBSAMPLES = 8  # per axis, for anti-aliasing


# The triangle's corners; the layers below are offsets from its outline, so
# the outer corners come out rounded.
APEX = (28.0, 8.0)
LEFT = (6.5, 46.5)
RIGHT = (49.5, 46.5)

BORDER = 3.2       # black band outside the yellow face
RIM_SOLID = 4.2    # grey rim, fully opaque up to here
RIM_FADE = 5.6     # ... then fading out to transparent


def segment_distance(p, a, b):
    px, py = p[0] - a[0], p[1] - a[1]
    bx, by = b[0] - a[0], b[1] - a[1]
    t = max(0.0, min(1.0, (px * bx + py * by) / (bx * bx + by * by)))
    return math.hypot(px - t * bx, py - t * by)


def inside_triangle(p):
    def side(a, b):
        return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])
    s1, s2, s3 = side(APEX, RIGHT), side(RIGHT, LEFT), side(LEFT, APEX)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def triangle_distance(p):
    """Signed distance to the triangle's outline: negative inside."""
    d = min(segment_distance(p, APEX, RIGHT),
            segment_distance(p, RIGHT, LEFT),
            segment_distance(p, LEFT, APEX))
    return -d if inside_triangle(p) else d


def in_exclamation_mark(p):
    x, y = p
    # The bar narrows towards the bottom and has round ends.
    top, bottom = 19.0, 35.0
    if top <= y <= bottom:
        half = 2.9 - 1.1 * (y - top) / (bottom - top)
        if abs(x - 28.0) <= half:
            return True
    if math.hypot(x - 28.0, y - top) <= 2.9:
        return True
    if math.hypot(x - 28.0, y - bottom) <= 1.8:
        return True
    return math.hypot(x - 28.0, y - 40.6) <= 2.5


def sample(p):
    """Colour and opacity (0..1) of one point of the picture."""
    d = triangle_distance(p)
    return sign_sample(d, d < 0 and in_exclamation_mark(p), BORDER, RIM_SOLID, RIM_FADE)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw-warning.py OUTPUT.png")
    rows = [[pixel(sample, x, y, SUBSAMPLES) for x in range(WIDTH)] for y in range(HEIGHT)]
    with open(sys.argv[1], "wb") as out:
        out.write(encode_png(rows))


if __name__ == "__main__":
    main()
