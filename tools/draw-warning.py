#!/usr/bin/env python3
"""Draws the updater's warning sign and writes it as a PNG.

A yellow triangle with a black border and a black exclamation mark, a grey
anti-aliased rim and a transparent surround, 8-bit RGBA, not interlaced. The
shapes are laid out on a 56 x 55 canvas; the window shows the picture in a
64 x 64 square, so it is drawn at twice that, 128 x 128 pixels, the canvas
stretched to fill it: sharp on a desktop scaled by 2, and the same look at 1. Only the Python standard library is used, so the picture can be
redrawn anywhere:

    tools/draw-warning.py App/Binary/warning.png
"""

import math
import sys

from pngdraw import encode_png, pixel, sign_sample

CANVAS_WIDTH, CANVAS_HEIGHT = 56.0, 55.0
WIDTH, HEIGHT = 128, 128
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
    """Colour and opacity (0..1) of one point of the canvas."""
    d = triangle_distance(p)
    return sign_sample(d, d < 0 and in_exclamation_mark(p), BORDER, RIM_SOLID, RIM_FADE)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: draw-warning.py OUTPUT.png")
    def stretched(p):
        return sample((p[0] * CANVAS_WIDTH / WIDTH, p[1] * CANVAS_HEIGHT / HEIGHT))
    rows = [[pixel(stretched, x, y, SUBSAMPLES) for x in range(WIDTH)] for y in range(HEIGHT)]
    with open(sys.argv[1], "wb") as out:
        out.write(encode_png(rows))


if __name__ == "__main__":
    main()
