#!/usr/bin/env python3
"""Draws the updater's icon as an SVG and as PNGs of the given sizes.

The same look as the warning sign: a yellow face with a black border, a grey
anti-aliased rim and a transparent surround, a black sign on the face. Here
the face is a rounded square and the sign an arrow that points down onto a
bar: firmware going into the controller. The SVG and every PNG come from the
one set of shapes below, drawn on a 48 x 48 canvas. Only the Python standard
library is used, and the output depends on nothing but the arguments:

    packaging/draw-icon.py OUTPUT_DIR NAME [SIZE...]

writes OUTPUT_DIR/scalable/NAME.svg and OUTPUT_DIR/SIZExSIZE/NAME.png.
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from pngdraw import BLACK, GREY, YELLOW, encode_png, pixel, sign_sample  # noqa: E402

CANVAS = 48.0


# The face: a square centred on the canvas with rounded corners. The layers
# around it are offsets from its outline, as in the warning sign.
CENTRE = 24.0
HALF = 16.5
RADIUS = 6.0
BORDER = 2.8       # black band outside the yellow face
RIM_SOLID = 3.6    # grey rim, fully opaque up to here
RIM_FADE = 4.8     # ... then fading out to transparent

# The sign: an arrow (a closed polygon) and the bar it points at (a capsule).
ARROW = [(21.5, 10.5), (26.5, 10.5), (26.5, 20.5), (32.5, 20.5),
         (24.0, 29.5), (15.5, 20.5), (21.5, 20.5)]
BAR_LEFT, BAR_RIGHT, BAR_Y, BAR_HALF = 15.0, 33.0, 35.0, 2.1


def face_distance(p):
    """Signed distance to the face's outline: negative inside."""
    qx = abs(p[0] - CENTRE) - (HALF - RADIUS)
    qy = abs(p[1] - CENTRE) - (HALF - RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - RADIUS


def in_polygon(p, points):
    inside = False
    x, y = p
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def in_bar(p):
    x = min(max(p[0], BAR_LEFT), BAR_RIGHT)
    return math.hypot(p[0] - x, p[1] - BAR_Y) <= BAR_HALF


def sample(p):
    """Colour and opacity (0..1) of one point of the canvas."""
    d = face_distance(p)
    return sign_sample(d, d < 0 and (in_polygon(p, ARROW) or in_bar(p)), BORDER, RIM_SOLID, RIM_FADE)


def icon_pixel(x, y, size):
    # Small sizes need more samples per pixel for smooth edges; large ones
    # have enough pixels of their own.
    return pixel(sample, x, y, 8 if size <= 64 else 4, CANVAS / size)


def hex_colour(colour):
    return "#%02X%02X%02X" % colour


def svg_square(offset, colour, opacity=1.0):
    half = HALF + offset
    radius = RADIUS + offset
    fade = "" if opacity == 1.0 else ' fill-opacity="%g"' % opacity
    return ('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"%s/>\n'
            % (CENTRE - half, CENTRE - half, 2 * half, 2 * half, radius, hex_colour(colour), fade))


def svg():
    arrow = "M" + " L".join("%g %g" % point for point in ARROW) + " Z"
    bar = (BAR_LEFT - BAR_HALF, BAR_Y - BAR_HALF, BAR_RIGHT - BAR_LEFT + 2 * BAR_HALF, 2 * BAR_HALF, BAR_HALF)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">\n'
            # The fading rim as one half-transparent band.
            + svg_square(RIM_FADE, GREY, 0.5)
            + svg_square(RIM_SOLID, GREY)
            + svg_square(BORDER, BLACK)
            + svg_square(0.0, YELLOW)
            + '  <path d="%s" fill="#000000"/>\n' % arrow
            + '  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="#000000"/>\n' % bar
            + '</svg>\n')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: draw-icon.py OUTPUT_DIR NAME [SIZE...]")
    folder, name = sys.argv[1], sys.argv[2]
    write(os.path.join(folder, "scalable", name + ".svg"), svg().encode("utf-8"))
    for size in (int(argument) for argument in sys.argv[3:]):
        rows = [[icon_pixel(x, y, size) for x in range(size)] for y in range(size)]
        write(os.path.join(folder, "%dx%d" % (size, size), name + ".png"), encode_png(rows))


if __name__ == "__main__":
    main()
