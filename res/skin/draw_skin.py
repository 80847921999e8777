#!/usr/bin/env python3
"""Draws the downloader's skin images (PNG with alpha) into this folder.

Standard library only: shapes are described by signed distance functions and
anti-aliased by their distance to the pixel centre; PNG files are written with
zlib and struct. Run it again after changing a picture:

    python3 res/skin/draw_skin.py [--scale=PERCENT] [output-folder [NAME...]]

Every picture is designed in pixels of a 100 % display; --scale=150 draws it
for a 150 % display (each shape at its scaled size, anti-aliased at the
pixels of that scale) into NAME_150.png, which the program picks on such a
display.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import zlib

# ---- palette -----------------------------------------------------------------
# Dark purple frame, violet accent, light text (as the layouts' colours).
FRAME_TOP = (44, 32, 98)
FRAME_MID = (30, 22, 72)
FRAME_BOTTOM = (21, 16, 52)
FRAME_EDGE = (96, 74, 178)
ACCENT = (124, 77, 255)
ACCENT_DEEP = (92, 48, 224)
ACCENT_LIGHT = (152, 112, 255)
PINK = (236, 84, 190)
GLYPH = (196, 190, 222)
WHITE = (255, 255, 255)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# ---- canvas ------------------------------------------------------------------
# Device pixels per design pixel of the pictures being drawn.
SCALE = 1.0


class Canvas:
    """RGBA canvas with premultiplied float pixels (0..1).

    w and h are design pixels; the pixels themselves are SCALE times as many
    in each direction (W x H)."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.s = SCALE
        self.W, self.H = int(round(w * SCALE)), int(round(h * SCALE))
        self.px = [0.0] * (self.W * self.H * 4)

    def blend(self, x, y, rgb, a):
        if a <= 0.0:
            return
        i = (y * self.W + x) * 4
        p = self.px
        k = 1.0 - a
        p[i] = rgb[0] / 255.0 * a + p[i] * k
        p[i + 1] = rgb[1] / 255.0 * a + p[i + 1] * k
        p[i + 2] = rgb[2] / 255.0 * a + p[i + 2] * k
        p[i + 3] = a + p[i + 3] * k

    def shape(self, sdf, bbox, paint, opacity=1.0):
        """Fills where sdf < 0, anti-aliased over one pixel.

        paint(x, y) gives the colour at a pixel centre (x, y floats)."""
        k = self.s
        x0, y0, x1, y1 = bbox
        x0 = max(0, int(math.floor(x0 * k)) - 1)
        y0 = max(0, int(math.floor(y0 * k)) - 1)
        x1 = min(self.W, int(math.ceil(x1 * k)) + 1)
        y1 = min(self.H, int(math.ceil(y1 * k)) + 1)
        for y in range(y0, y1):
            cy = (y + 0.5) / k
            for x in range(x0, x1):
                cx = (x + 0.5) / k
                d = sdf(cx, cy) * k  # in pixels of this scale
                cov = 0.5 - d
                if cov <= 0.0:
                    continue
                if cov > 1.0:
                    cov = 1.0
                rgb = paint(cx, cy)
                a = cov * opacity
                if len(rgb) == 4:
                    a *= rgb[3]
                self.blend(x, y, rgb, a)

    def paste(self, other, ox, oy):
        ox, oy = int(round(ox * self.s)), int(round(oy * self.s))
        for y in range(other.H):
            for x in range(other.W):
                j = (y * other.W + x) * 4
                a = other.px[j + 3]
                if a <= 0:
                    continue
                i = ((y + oy) * self.W + (x + ox)) * 4
                k = 1.0 - a
                for c in range(3):
                    self.px[i + c] = other.px[j + c] + self.px[i + c] * k
                self.px[i + 3] = a + self.px[i + 3] * k

    def png(self):
        rows = bytearray()
        p = self.px
        for y in range(self.H):
            rows.append(0)
            for x in range(self.W):
                i = (y * self.W + x) * 4
                a = p[i + 3]
                if a <= 0.0:
                    rows += b"\0\0\0\0"
                    continue
                rows += bytes((
                    min(255, int(round(p[i] / a * 255))),
                    min(255, int(round(p[i + 1] / a * 255))),
                    min(255, int(round(p[i + 2] / a * 255))),
                    min(255, int(round(a * 255))),
                ))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.W, self.H, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# ---- distance functions -------------------------------------------------------
def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sdf(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        ox, oy = max(qx, 0.0), max(qy, 0.0)
        return math.hypot(ox, oy) + min(max(qx, qy), 0.0) - r

    return sdf, (x0, y0, x1, y1)


def ring(sdf_bbox, width):
    """The outline (of the given width, inside the edge) of a shape."""
    sdf, bbox = sdf_bbox
    return (lambda x, y: abs(sdf(x, y) + width / 2.0) - width / 2.0), bbox


def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def segment(ax, ay, bx, by, width):
    """A line with round caps."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1.0
    hw = width / 2.0

    def sdf(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - hw

    return sdf, (min(ax, bx) - hw, min(ay, by) - hw, max(ax, bx) + hw, max(ay, by) + hw)


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    bbox = (min(p[1][0] for p in parts), min(p[1][1] for p in parts),
            max(p[1][2] for p in parts), max(p[1][3] for p in parts))
    return (lambda x, y: min(p[0](x, y) for p in parts)), bbox


def polygon(points):
    n = len(points)

    def sdf(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            ll = ex * ex + ey * ey or 1.0
            t = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / ll))
            d = min(d, math.hypot(x - ax - t * ex, y - ay - t * ey))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / (ey or 1e-9):
                inside = not inside
        return -d if inside else d

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sdf, (min(xs), min(ys), max(xs), max(ys))


def solid(rgb, a=1.0):
    value = (rgb[0], rgb[1], rgb[2], a)
    return lambda x, y: value


def vgrad(y0, y1, stops):
    """Vertical gradient through (t, rgb) stops."""
    def paint(x, y):
        t = (y - y0) / float(y1 - y0)
        for i in range(len(stops) - 1):
            t0, c0 = stops[i]
            t1, c1 = stops[i + 1]
            if t <= t1 or i == len(stops) - 2:
                return mix(c0, c1, (t - t0) / (t1 - t0))
        return stops[-1][1]
    return paint


def hgrad(x0, x1, c0, c1):
    return lambda x, y: mix(c0, c1, (x - x0) / float(x1 - x0))


def diag(x0, y0, x1, y1, c0, c1):
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy
    return lambda x, y: mix(c0, c1, ((x - x0) * dx + (y - y0) * dy) / ll)


# ---- pictures -----------------------------------------------------------------
def window_frame(w, h, header, hairline=True):
    """Rounded window background; `header` is the height of the lighter top band.

    Without `hairline` the band fades into the body with no line between
    them: the main window grows for its folder panel, and the stretch would
    move a line across that panel's controls."""
    c = Canvas(w, h)
    body = rounded_rect(0, 0, w, h, 9)
    stops = [(0.0, FRAME_TOP), (header / float(h), FRAME_MID), (1.0, FRAME_BOTTOM)]
    c.shape(body[0], body[1], vgrad(0, h, stops))
    # A soft violet glow along the top of the header band.
    glow = rounded_rect(1, 1, w - 1, header, 8)
    c.shape(glow[0], glow[1], lambda x, y: ACCENT_LIGHT + (0.16 * max(0.0, 1.0 - y / float(header)) ** 2,))
    # A soft spotlight in the middle of the header: drawn narrow here, the
    # nine-piece stretch widens it across the window.
    cx, cy = w / 2.0, header * 0.42
    rx, ry = (w - 24) / 2.0, header * 0.55

    def spot(x, y):
        d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2
        return ACCENT + (0.22 * max(0.0, 1.0 - d) ** 2,)
    c.shape(lambda x, y: -1.0, (12, 1, w - 12, header), spot)
    # Hairline between the header band and the body.
    if hairline:
        line = rounded_rect(1, header, w - 1, header + 1, 0)
        c.shape(line[0], line[1], solid(FRAME_EDGE, 0.35))
    edge = ring(rounded_rect(0, 0, w, h, 9), 1.0)
    c.shape(edge[0], edge[1], lambda x, y: mix(ACCENT_LIGHT, FRAME_EDGE, y / float(h)) + (0.75,))
    return c


def strip(frame_w, frame_h, frames, draw):
    c = Canvas(frame_w * len(frames), frame_h)
    for i, state in enumerate(frames):
        f = Canvas(frame_w, frame_h)
        draw(f, state)
        c.paste(f, i * frame_w, 0)
    return c


STATES = ("normal", "hover", "down", "disabled")


def accent_button(radius):
    def draw(f, state):
        w, h = f.w, f.h
        tops = {"normal": ACCENT_LIGHT, "hover": (170, 134, 255), "down": ACCENT_DEEP, "disabled": (70, 58, 112)}
        bottoms = {"normal": ACCENT_DEEP, "hover": ACCENT, "down": (74, 36, 190), "disabled": (56, 46, 92)}
        body = rounded_rect(0.5, 0.5, w - 0.5, h - 0.5, radius)
        f.shape(body[0], body[1], vgrad(0, h, [(0.0, tops[state]), (1.0, bottoms[state])]))
        if state != "disabled":
            shine = ring(rounded_rect(1.5, 1.5, w - 1.5, h - 1.5, radius - 1), 1.0)
            f.shape(shine[0], shine[1], lambda x, y: WHITE + (0.22 * max(0.0, 1.0 - y / (h * 0.5)),))
    return draw


def outline_button(radius):
    def draw(f, state):
        w, h = f.w, f.h
        fill = {"normal": 0.06, "hover": 0.14, "down": 0.02, "disabled": 0.03}[state]
        edge = {"normal": (128, 108, 206), "hover": (176, 150, 255), "down": (104, 84, 180),
                "disabled": (72, 64, 104)}[state]
        body = rounded_rect(0.5, 0.5, w - 0.5, h - 0.5, radius)
        f.shape(body[0], body[1], solid(WHITE, fill))
        border = ring(body, 1.0)
        f.shape(border[0], border[1], solid(edge))
    return draw


def caption_button(glyph, size=40, danger=False):
    def draw(f, state):
        s = size
        if state in ("hover", "down"):
            back = rounded_rect(4, 4, s - 4, s - 4, 6)
            if danger:
                colour = (222, 52, 78) if state == "hover" else (176, 36, 60)
                f.shape(back[0], back[1], solid(colour))
            else:
                f.shape(back[0], back[1], solid(WHITE, 0.16 if state == "hover" else 0.08))
        colour = {"normal": GLYPH, "hover": WHITE, "down": (226, 222, 240), "disabled": (96, 90, 124)}[state]
        k = s / 40.0
        if glyph == "close":
            a = segment(14 * k, 14 * k, 26 * k, 26 * k, 1.6 * k)
            b = segment(26 * k, 14 * k, 14 * k, 26 * k, 1.6 * k)
            f.shape(a[0], a[1], solid(colour))
            f.shape(b[0], b[1], solid(colour))
        else:
            m = segment(14 * k, 20.5 * k, 26 * k, 20.5 * k, 1.6 * k)
            f.shape(m[0], m[1], solid(colour))
    return draw


def checkbox_frame(f, state):
    box = rounded_rect(1.5, 1.5, 14.5, 14.5, 3)
    if state == "checked":
        f.shape(box[0], box[1], vgrad(0, 16, [(0.0, ACCENT_LIGHT), (1.0, ACCENT_DEEP)]))
        tick = polyline([(4.4, 8.2), (6.9, 10.7), (11.6, 5.6)], 1.7)
        f.shape(tick[0], tick[1], solid(WHITE))
    else:
        f.shape(box[0], box[1], solid(WHITE, 0.05 if state == "normal" else 0.12))
        border = ring(box, 1.2)
        f.shape(border[0], border[1], solid((150, 138, 196) if state == "normal" else (196, 172, 255)))


def radio_frame(f, state):
    dot = circle(8.0, 8.0, 6.5)
    if state == "selected":
        f.shape(dot[0], dot[1], vgrad(0, 16, [(0.0, ACCENT_LIGHT), (1.0, ACCENT_DEEP)]))
        centre = circle(8.0, 8.0, 2.6)
        f.shape(centre[0], centre[1], solid(WHITE))
    else:
        f.shape(dot[0], dot[1], solid(WHITE, 0.05))
        border = ring(dot, 1.2)
        f.shape(border[0], border[1], solid((150, 138, 196)))


def field_frame(f, state):
    """A light entry field (number and hot-key fields draw dark text on it)."""
    w, h = f.w, f.h
    body = rounded_rect(0.5, 0.5, w - 0.5, h - 0.5, 3)
    fill = (226, 224, 234) if state == "disabled" else (246, 245, 250)
    f.shape(body[0], body[1], solid(fill))
    edge = {"normal": (150, 138, 196), "hover": (176, 150, 255), "down": ACCENT, "disabled": (120, 114, 146)}[state]
    border = ring(body, 1.2 if state == "down" else 1.0)
    f.shape(border[0], border[1], solid(edge))


def chevron(direction):
    def draw(f, state):
        colour = {"normal": (153, 153, 153), "hover": WHITE, "down": (204, 204, 204),
                  "disabled": (88, 84, 104)}[state]
        if direction == "down":
            pts = [(4.5, 6.0), (8.0, 9.8), (11.5, 6.0)]
        else:
            pts = [(4.5, 10.0), (8.0, 6.2), (11.5, 10.0)]
        line = polyline(pts, 1.6)
        f.shape(line[0], line[1], solid(colour))
    return draw


def input_box(w, h):
    c = Canvas(w, h)
    body = rounded_rect(0.5, 0.5, w - 0.5, h - 0.5, 5)
    c.shape(body[0], body[1], solid((45, 41, 85)))
    border = ring(body, 1.0)
    c.shape(border[0], border[1], solid((96, 84, 160)))
    return c


def progress_bar(w, h):
    c = Canvas(w, h)
    bar = rounded_rect(0, 0, w, h, h / 2.0)
    c.shape(bar[0], bar[1], hgrad(0, w, ACCENT, PINK))
    shine = rounded_rect(1, 0.5, w - 1, h / 2.0, h / 4.0)
    c.shape(shine[0], shine[1], solid(WHITE, 0.18))
    return c


def light_point(s):
    c = Canvas(s, s)
    r = s / 2.0
    glow = circle(r, r, r)
    c.shape(glow[0], glow[1], lambda x, y: WHITE + (max(0.0, 1.0 - math.hypot(x - r, y - r) / r) ** 2,))
    return c


def app_logo(s):
    c = Canvas(s, s)
    k = s / 40.0
    tile = rounded_rect(1 * k, 1 * k, 39 * k, 39 * k, 10 * k)
    c.shape(tile[0], tile[1], diag(0, 0, s, s, (150, 104, 255), (70, 44, 210)))
    hi = ring(rounded_rect(1.5 * k, 1.5 * k, 38.5 * k, 38.5 * k, 9.5 * k), 1.0 * k)
    c.shape(hi[0], hi[1], lambda x, y: WHITE + (0.35 * max(0.0, 1.0 - y / (s * 0.6)),))
    play = polygon([(15.5 * k, 11.5 * k), (29.5 * k, 20 * k), (15.5 * k, 28.5 * k)])
    # Rounded triangle: the polygon's distance, pulled in and rounded by 1.6.
    rnd = 1.6 * k
    c.shape(lambda x, y: play[0](x, y) - rnd, play[1], solid(WHITE))
    return c


def banner(w, h, c0, c1, accent, seed):
    """Abstract banner: a diagonal gradient with soft circles and a wave."""
    c = Canvas(w, h)
    base = rounded_rect(0, 0, w, h, 6)
    c.shape(base[0], base[1], diag(0, 0, w, h, c0, c1))
    rnd = seed
    for i in range(7):
        rnd = (rnd * 1103515245 + 12345) & 0x7FFFFFFF
        cx = (rnd % 1000) / 1000.0 * w
        rnd = (rnd * 1103515245 + 12345) & 0x7FFFFFFF
        cy = (rnd % 1000) / 1000.0 * h
        rnd = (rnd * 1103515245 + 12345) & 0x7FFFFFFF
        r = 30 + (rnd % 90)
        disc = circle(cx, cy, r)
        clip = base[0]
        c.shape(lambda x, y, d=disc[0]: max(d(x, y), clip(x, y)), disc[1],
                lambda x, y, cx=cx, cy=cy, r=r: accent + (0.10 + 0.16 * (1 - math.hypot(x - cx, y - cy) / r),))
    # A wave across the lower third.
    def wave(x, y):
        top = h * 0.72 + math.sin(x / w * math.pi * 2.0 + seed) * h * 0.06
        return max(top - y, base[0](x, y))
    c.shape(wave, (0, h * 0.6, w, h), lambda x, y: WHITE + (0.08,))
    # Three rounded "app cards" on the right: the player's home screen.
    for i in range(3):
        x0 = w * 0.56 + i * 78
        card = rounded_rect(x0, h * 0.28, x0 + 64, h * 0.28 + 64, 14)
        c.shape(card[0], card[1], solid(WHITE, 0.85 - i * 0.2))
        dot = circle(x0 + 32, h * 0.28 + 32, 12)
        c.shape(dot[0], dot[1], solid(mix(c0, accent, 0.5 + i * 0.2)))
    return c


def dot(s, rgb):
    c = Canvas(s, s)
    d = circle(s / 2.0, s / 2.0, s / 2.0 - 0.5)
    c.shape(d[0], d[1], solid(rgb))
    return c


PICTURES = {
    # Window frames (nine-piece, 10-pixel corners).
    "ABOUTDIALOG": lambda: window_frame(60, 412, 250, hairline=False),
    "POPLOG": lambda: window_frame(60, 244, 44),
    # Button strips: normal, hover, down, disabled.
    "DLG_BTN_INSTALL": lambda: strip(320, 40, STATES, accent_button(7)),
    "DLG_BTN_PRIMARY": lambda: strip(96, 32, STATES, accent_button(5)),
    "DLG_BTN_NORMAL": lambda: strip(96, 32, STATES, outline_button(5)),
    "POPDLG_BTN_CLOSE": lambda: strip(40, 40, STATES, caption_button("close", danger=True)),
    "DLG_BTN_MIN": lambda: strip(40, 40, STATES, caption_button("min")),
    "RU_BTN_CLOSE": lambda: strip(32, 32, STATES, caption_button("close", 32, danger=True)),
    "RU_BTN_MIN": lambda: strip(32, 32, STATES, caption_button("min", 32)),
    "INSTALL_ARROWDOWN": lambda: strip(16, 16, STATES, chevron("down")),
    "INSTALL_ARROWUP": lambda: strip(16, 16, STATES, chevron("up")),
    # Check box: unchecked, unchecked hover, checked.
    "CHECKBOX": lambda: strip(16, 16, ("normal", "hover", "checked"), checkbox_frame),
    "DLG_INPUT": lambda: input_box(328, 32),
    # Radio button: not selected, selected.
    "RADIO": lambda: strip(16, 16, ("normal", "selected"), radio_frame),
    # Number and hot-key fields: normal, hover, down (focused), disabled.
    "DLG_FIELD": lambda: strip(32, 32, STATES, field_frame),
    "PROGRESS": lambda: progress_bar(607, 8),
    "LIGHTPOINT": lambda: light_point(24),
    "APPLOGO": lambda: app_logo(40),
    "POPLOGO": lambda: app_logo(24),
    "DOWNLOADPOINT": lambda: dot(8, ACCENT_LIGHT),
    # Banners of the carousel.
    "APP": lambda: banner(640, 240, (64, 40, 150), (30, 22, 80), (150, 110, 255), 3),
    "APP1": lambda: banner(640, 240, (120, 36, 130), (38, 20, 76), (250, 110, 200), 11),
    "APP2": lambda: banner(640, 240, (24, 84, 140), (24, 22, 78), (90, 200, 255), 23),
    "APP3": lambda: banner(640, 240, (150, 70, 40), (48, 22, 70), (255, 170, 90), 37),
}


def icon_file(sizes):
    """A Windows icon holding the logo at each size (PNG-compressed entries)."""
    images = [app_logo(s).png() for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(images)


def main():
    global SCALE
    args = sys.argv[1:]
    percent = 100
    if args and args[0].startswith("--scale="):
        percent = int(args.pop(0)[len("--scale="):])
    SCALE = percent / 100.0
    suffix = "" if percent == 100 else "_%d" % percent
    out = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    names = args[1:] or sorted(PICTURES) + ([] if suffix else ["app.ico"])
    for name in names:
        if name == "app.ico":
            data = icon_file([16, 24, 32, 48, 256])
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
            print("%-18s %6d bytes" % (name, len(data)))
            continue
        data = PICTURES[name]().png()
        path = os.path.join(out, name + suffix + ".png")
        with open(path, "wb") as f:
            f.write(data)
        # The pictures travel inside the program, whose size is limited:
        # optipng (Debian's package) finds smaller lossless encodings.
        if shutil.which("optipng"):
            subprocess.run(["optipng", "-quiet", "-o7", "-strip", "all", path], check=True)
        print("%-18s %6d bytes" % (name + suffix, os.path.getsize(path)))


if __name__ == "__main__":
    main()
