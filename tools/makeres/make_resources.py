#!/usr/bin/env python3
"""Draws the program's resources and writes them under res/:

  res/images/tolvane.bmp       the program's logo, 64 x 64, 16 colours (4-bit BMP)
  res/images/kaldor.bmp        the maker's logo, 296 x 34, 16 colours (4-bit BMP)
  res/images/tolvane-icon.png  the program's icon, 256 x 256 RGBA
  res/icons/hicolor/NxN/apps/tolvane.png
                               the same icon drawn at each size of the hicolor
                               theme (16, 24, 32, 48, 64, 128 and 256), each
                               size from the shapes themselves, not scaled
  res/sounds/beeper.wav        the About sound: PCM mono 8-bit 22,050 Hz,
                               36,723 bytes of samples

Python 3 standard library only; the output is the same on every run, so the
committed files can be checked by running this again and comparing.

Usage: tools/makeres/make_resources.py [output res directory]
       tools/makeres/make_resources.py --check [res directory]
           draws everything again in memory and compares it byte for byte
           with the files in res/ (exit status 1 and the differing names when
           one differs or is missing); ctest runs this
"""

import math
import multiprocessing
import os
import struct
import sys
import zlib

# The 16 colours of the classic VGA palette, index -> (r, g, b).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, NAVY, SILVER, GREY, RED, YELLOW, BLUE, CYAN, WHITE = 0, 1, 4, 7, 8, 9, 11, 12, 14, 15


# ---------------------------------------------------------------- geometry

def seg_dist(px, py, ax, ay, bx, by):
    """Distance from p to the segment a-b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return math.hypot(qx, qy)


def rounded_rect_dist(px, py, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def angle_in(a, start, end):
    """Whether angle a (degrees) lies on the arc from start to end (increasing)."""
    a = (a - start) % 360.0
    return a <= (end - start) % 360.0


# The handset: a curved handle around C, an earpiece and a mouthpiece at its
# ends pointing towards C, so that it lies like a receiver seen from the side.
HANDSET_C = (0.60, 0.40)
HANDSET_R = 0.30
HANDLE_HALF = 0.062
EAR_ANGLE, MOUTH_ANGLE = 192.0, 78.0
PIECE_LEN, PIECE_HALF, PIECE_CORNER = 0.17, 0.10, 0.035


def handset_dist(x, y):
    """Signed distance to the handset shape (negative inside), normalised units."""
    cx, cy = HANDSET_C
    ang = math.degrees(math.atan2(y - cy, x - cx)) % 360.0
    if angle_in(ang, MOUTH_ANGLE, EAR_ANGLE):
        d = abs(math.hypot(x - cx, y - cy) - HANDSET_R) - HANDLE_HALF
    else:
        d = 1e9
    for a in (EAR_ANGLE, MOUTH_ANGLE):
        # Each piece is a box with softened corners standing on the handle's
        # end, reaching towards C: u along the radius, v across it.
        ra = math.radians(a)
        rx, ry = math.cos(ra), math.sin(ra)
        mid = HANDSET_R + 0.03 - PIECE_LEN / 2
        dx, dy = x - (cx + mid * rx), y - (cy + mid * ry)
        u, v = dx * rx + dy * ry, -dx * ry + dy * rx
        qu, qv = abs(u) - (PIECE_LEN / 2 - PIECE_CORNER), abs(v) - (PIECE_HALF - PIECE_CORNER)
        box = math.hypot(max(qu, 0.0), max(qv, 0.0)) + min(max(qu, qv), 0.0) - PIECE_CORNER
        d = min(d, box)
    # Ends of the handle are rounded.
    for a in (EAR_ANGLE, MOUTH_ANGLE):
        ra = math.radians(a)
        d = min(d, math.hypot(x - (cx + HANDSET_R * math.cos(ra)), y - (cy + HANDSET_R * math.sin(ra))) - HANDLE_HALF)
    return d


# Pager waves: three arcs up and to the right of the handset.
WAVE_C = (0.55, 0.45)
WAVE_RADII = (0.15, 0.235, 0.32)
WAVE_HALF = 0.028
WAVE_FROM, WAVE_TO = 292.0, 338.0


def waves_dist(x, y):
    cx, cy = WAVE_C
    ang = math.degrees(math.atan2(y - cy, x - cx)) % 360.0
    best = 1e9
    r = math.hypot(x - cx, y - cy)
    for radius in WAVE_RADII:
        if angle_in(ang, WAVE_FROM, WAVE_TO):
            best = min(best, abs(r - radius) - WAVE_HALF)
        for a in (WAVE_FROM, WAVE_TO):  # round caps
            ra = math.radians(a)
            best = min(best, math.hypot(x - (cx + radius * math.cos(ra)), y - (cy + radius * math.sin(ra))) - WAVE_HALF)
    return best


TILE = (0.06, 0.06, 0.92, 0.92, 0.17)  # x0, y0, x1, y1, corner radius
SHADOW = 0.035


def tolvane_layers(x, y, px):
    """The logo's layers at normalised (x, y), top first, as (distance, colour
    index); px is one pixel in normalised units, for outlines."""
    x0, y0, x1, y1, r = TILE
    # The handset and waves sit a little lower-left inside the tile.
    hx, hy = x + 0.02, y - 0.02
    return [
        (handset_dist(hx, hy), WHITE),
        (handset_dist(hx, hy) - 1.3 * px, BLACK),         # outline
        (waves_dist(hx, hy), YELLOW),
        (rounded_rect_dist(x, y, x0, y0, x1, y1, r) + 0.05, BLUE),   # inner panel
        (rounded_rect_dist(x, y, x0, y0, x1, y1, r), NAVY),
        (rounded_rect_dist(x - SHADOW, y - SHADOW, x0, y0, x1, y1, r), GREY),  # shadow
    ]


def tolvane_index(x, y, px):
    for d, colour in tolvane_layers(x, y, px):
        if d <= 0:
            return colour
    return SILVER  # the dialog's own grey, so the logo sits on it seamlessly


def tolvane_bitmap():
    n = 64
    px = 1.0 / n
    return n, n, [[tolvane_index((i + 0.5) / n, (j + 0.5) / n, px) for i in range(n)] for j in range(n)]


def tolvane_icon(n=256, samples=4, pool=None):
    """RGBA rows with a transparent surround and smooth edges. Rows are
    independent, so a process pool may draw them; the bytes are the same."""
    jobs = [(n, samples, j) for j in range(n)]
    rows = pool.map(tolvane_icon_row, jobs) if pool else [tolvane_icon_row(job) for job in jobs]
    return n, n, rows


def tolvane_icon_row(job):
    n, samples, j = job
    px = 1.0 / n
    row = bytearray()
    for i in range(n):
        acc = [0.0, 0.0, 0.0, 0.0]
        for sj in range(samples):
            for si in range(samples):
                x = (i + (si + 0.5) / samples) / n
                y = (j + (sj + 0.5) / samples) / n
                colour = None
                for d, c in tolvane_layers(x, y, px):
                    if d <= 0:
                        colour = c
                        break
                if colour is None:
                    continue
                rgb = PALETTE[colour]
                alpha = 0.45 if colour == GREY else 1.0  # a soft shadow
                if colour == BLUE:
                    # A gentle vertical gradient on the panel.
                    t = y
                    rgb = (int(0x20 * (1 - t)), int(0x60 * (1 - t) + 0x20 * t), int(0xFF * (1 - t) + 0xB0 * t))
                acc[0] += rgb[0] * alpha
                acc[1] += rgb[1] * alpha
                acc[2] += rgb[2] * alpha
                acc[3] += alpha
        count = samples * samples
        a = acc[3] / count
        if a > 0:
            row += bytes((round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)))
        else:
            row += bytes((0, 0, 0, 0))
    return bytes(row)


# A 5 x 7 pixel font for the maker's name.
FONT = {
    "K": ["X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"],
    "A": [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "D": ["XXXX.", "X...X", "X...X", "X...X", "X...X", "X...X", "XXXX."],
    "O": [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "S": [".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."],
    "F": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."],
    "T": ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."],
    "W": ["X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X."],
    "E": ["XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"],
    " ": ["....."] * 7,
}


def text_width(text, scale, gap):
    return len(text) * 5 * scale + (len(text) - 1) * gap


def draw_text(img, text, left, top, scale, gap, colour, shadow=None):
    for k, ch in enumerate(text):
        glyph = FONT[ch]
        gx = left + k * (5 * scale + gap)
        for gy, line in enumerate(glyph):
            for gxi, cell in enumerate(line):
                if cell != "X":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x, y = gx + gxi * scale + dx, top + gy * scale + dy
                        if shadow is not None:
                            img[y + 1][x + 1] = shadow if img[y + 1][x + 1] != colour else colour
                        img[y][x] = colour


def kaldor_bitmap():
    w, h = 296, 34
    img = [[NAVY] * w for _ in range(h)]
    # Gold rules along the band's edges.
    for x in range(w):
        img[1][x] = YELLOW
        img[h - 2][x] = YELLOW
    big, small = 3, 2
    name, tail = "KALDOR", "SOFTWARE"
    emblem = 22
    total = emblem + 10 + text_width(name, big, 4) + 12 + text_width(tail, small, 3)
    left = (w - total) // 2
    # The emblem: a gold diamond with a red heart, centred on the band.
    ecx, ecy = left + emblem // 2, h // 2
    for y in range(h):
        for x in range(left - 1, left + emblem + 1):
            d = abs(x + 0.5 - ecx) + abs(y + 0.5 - ecy)
            if d <= emblem / 2:
                img[y][x] = RED if d <= emblem / 4.5 else YELLOW
            elif d <= emblem / 2 + 1.2:
                img[y][x] = BLACK
    x = left + emblem + 10
    top = (h - 7 * big) // 2
    draw_text(img, name, x, top, big, 4, WHITE, shadow=BLACK)
    x += text_width(name, big, 4) + 12
    draw_text(img, tail, x, top + 7 * big - 7 * small, small, 3, CYAN, shadow=BLACK)
    return w, h, img


# ---------------------------------------------------------------- writers

def bmp4(width, height, pixels):
    """A Windows 3.x DIB: BITMAPFILEHEADER, BITMAPINFOHEADER, 16-colour palette,
    4 bits per pixel, rows bottom-up and padded to 4 bytes."""
    row_bytes = ((width * 4 + 31) // 32) * 4
    data = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(width):
            v = pixels[y][x] & 0x0F
            if x % 2 == 0:
                row[x // 2] |= v << 4
            else:
                row[x // 2] |= v
        data += row
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 16)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + palette + bytes(data)


def png_rgba(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def wav_pcm8(rate, samples):
    """RIFF WAVE, PCM, mono, 8-bit unsigned. An odd data chunk gets the pad
    byte RIFF asks for; the chunk's own size stays the sample count."""
    data = bytes(samples)
    pad = b"\x00" if len(data) % 2 else b""
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data + pad
    return b"RIFF" + struct.pack("<I", len(body)) + body


# ---------------------------------------------------------------- sound

SOUND_RATE = 22050
SOUND_SAMPLES = 36723


def beeper():
    """Two rising three-note chirps, like a pager's, then a last high note that
    fades out. Soft attack and release on every note, so nothing clicks."""
    c6, e6, g6, c7 = 1046.50, 1318.51, 1567.98, 2093.00
    plan = []  # (start s, length s, frequency)
    t = 0.03
    for _ in range(2):
        for f in (c6, e6, g6):
            plan.append((t, 0.105, f))
            t += 0.125
        t += 0.17
    plan.append((t, 0.42, c7))
    out = []
    for n in range(SOUND_SAMPLES):
        s = n / SOUND_RATE
        v = 0.0
        for start, length, f in plan:
            if start <= s < start + length:
                u = s - start
                attack = min(1.0, u / 0.006)
                release = min(1.0, (start + length - u - start) / 0.02) if length < 0.3 else math.exp(-3.2 * u / length)
                env = attack * release
                phase = 2 * math.pi * f * u
                v += env * (0.82 * math.sin(phase) + 0.18 * math.sin(2 * phase))
        out.append(max(0, min(255, 128 + round(92 * v))))
    return out


# The sizes desktops ask the hicolor icon theme for.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    res = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res")
    outputs = draw_all()
    if check:
        differing = []
        for name, data in outputs.items():
            try:
                with open(os.path.join(res, name), "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                differing.append(name)
        for name in differing:
            print(f"{name}: differs from a fresh drawing (or is missing)")
        if not differing:
            print(f"{len(outputs)} resources are byte-identical to a fresh drawing")
        return 1 if differing else 0
    for name, data in outputs.items():
        os.makedirs(os.path.dirname(os.path.join(res, name)), exist_ok=True)
        with open(os.path.join(res, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")
    return 0


def draw_all():
    """Every resource, by its path under res/. The icons are drawn by a few
    processes at once (at most 4, the machine may be shared)."""
    workers = min(4, os.cpu_count() or 1)
    if workers > 1:
        with multiprocessing.Pool(workers) as pool:
            return draw_all_with(pool)
    return draw_all_with(None)


def draw_all_with(pool):
    outputs = {
        "images/tolvane.bmp": bmp4(*tolvane_bitmap()),
        "images/kaldor.bmp": bmp4(*kaldor_bitmap()),
        "images/tolvane-icon.png": png_rgba(*tolvane_icon(pool=pool)),
        "sounds/beeper.wav": wav_pcm8(SOUND_RATE, beeper()),
    }
    for n in ICON_SIZES:
        # The main icon is the 256 one; the small sizes take more samples per
        # pixel, since each of their pixels covers more of the drawing.
        name = f"icons/hicolor/{n}x{n}/apps/tolvane.png"
        if n == 256:
            outputs[name] = outputs["images/tolvane-icon.png"]
        else:
            outputs[name] = png_rgba(*tolvane_icon(n, samples=4 if n >= 128 else 8, pool=pool))
    return outputs


if __name__ == "__main__":
    sys.exit(main())
