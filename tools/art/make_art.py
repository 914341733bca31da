#!/usr/bin/env python3
"""Draws the map's icon images under Art/ (run from the repository root; the PNGs are committed).

Icons are white or grey where the program tints them with a colour, drawn from simple shapes with
anti-aliased edges, and written as 8-bit RGBA PNGs with the standard library only.
"""
import math
import os
import struct
import sys
import zlib


def inside_polygon(pts):
    def inside(x, y):
        c = False
        for i in range(len(pts)):
            (ax, ay), (bx, by) = pts[i], pts[i - 1]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                c = not c
        return c
    return inside


def inside_rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def blend(self, x, y, rgb, a):
        if a <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        d = self.px[y * self.w + x]
        out_a = a + d[3] * (1 - a)
        for i in range(3):
            d[i] = (rgb[i] * a + d[i] * d[3] * (1 - a)) / out_a if out_a > 0 else 0
        d[3] = out_a

    # Fills where coverage(x, y) > 0; coverage is sampled 4 x 4 per pixel.
    def fill(self, coverage, rgb, alpha=1.0, box=None):
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                n = 0
                for sy in range(4):
                    for sx in range(4):
                        if coverage(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            n += 1
                self.blend(x, y, rgb, alpha * n / 16)

    def disc(self, cx, cy, r, rgb, alpha=1.0):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, rgb, alpha)

    def ring(self, cx, cy, r0, r1, rgb, alpha=1.0):
        self.fill(lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1, rgb, alpha)

    def rect(self, x0, y0, x1, y1, rgb, alpha=1.0):
        self.fill(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, rgb, alpha)

    def polygon(self, pts, rgb, alpha=1.0):
        self.fill(inside_polygon(pts), rgb, alpha)

    def save(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                raw += bytes(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)


WHITE, BLACK = (1, 1, 1), (0, 0, 0)


def point_icon(size, r):
    c = Canvas(size, size)
    m = size / 2
    c.disc(m, m, r + 1.5, BLACK, 0.8)
    c.disc(m, m, r, WHITE)
    return c


def letter_icon(letter, rgb):
    c = Canvas(32, 32)
    c.disc(16, 16, 15, WHITE, 0.85)
    if letter == "H":
        for box in ((9, 7, 13, 25), (19, 7, 23, 25), (9, 14, 23, 18)):
            c.rect(*box, rgb)
    else:
        for box in ((10, 7, 14, 25), (10, 21, 23, 25)):
            c.rect(*box, rgb)
    return c


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "Art"
    point_icon(24, 5).save(f"{root}/RadarSitePt.png")
    temperature_sheet(f"{root}/TempSheet.png", 32, 0.55, 1.0)
    temperature_sheet(f"{root}/TempSheetLarge.png", 64, 1.1, 1.5)
    weather_icons(root)
    point_icon(16, 3.5).save(f"{root}/CityPt.png")

    # The cursor marker of the manual storm track: a ring with a dot, outlined for any background.
    track_point = Canvas(24, 24)
    track_point.ring(12, 12, 6, 10, BLACK, 0.7)
    track_point.ring(12, 12, 7, 9, WHITE)
    track_point.disc(12, 12, 3, BLACK, 0.7)
    track_point.disc(12, 12, 2, WHITE)
    track_point.save(f"{root}/StormTrackPoint.png")

    gps = Canvas(24, 24)
    gps.ring(12, 12, 7, 10, WHITE)
    gps.disc(12, 12, 3.5, WHITE)
    gps.save(f"{root}/GPSPoint.png")

    letter_icon("H", (0.1, 0.25, 0.9)).save(f"{root}/HighIcon.png")
    letter_icon("L", (0.9, 0.1, 0.1)).save(f"{root}/LowIcon.png")

    # Points east: the warning tracking layer turns it by the storm's direction plus 90 degrees.
    arrow = Canvas(32, 32)
    arrow.polygon([(30, 16), (16, 28), (16, 20), (2, 20), (2, 12), (16, 12), (16, 4)], WHITE)
    arrow.save(f"{root}/WarningTrackArrow.png")

    # A soft white disc: label backgrounds and the selection ping.
    bg = Canvas(32, 32)
    for y in range(32):
        for x in range(32):
            d = math.hypot(x + 0.5 - 16, y + 0.5 - 16) / 16
            bg.blend(x, y, WHITE, max(0.0, min(1.0, (1 - d) * 3)))
    bg.save(f"{root}/TextBg.png")

    # The strike line: a soft white streak down the middle, clear at the left and right edges (the
    # line's sides), brighter and fainter along its length in one period of the height, so that the
    # wrapped, moving texture runs pulses up the line.
    glm = Canvas(32, 32)
    for y in range(32):
        along = 0.6 + 0.4 * math.cos(2 * math.pi * (y + 0.5) / 32)
        for x in range(32):
            d = abs(x + 0.5 - 16) / 16
            glm.blend(x, y, WHITE, max(0.0, 1 - d * d * 1.6) ** 2 * (1 - d) * along)
    glm.save(f"{root}/GLMIcons/GLM3DMotion.png")
    glm_icons(root)

    # Earthquake rings, five 24 x 24 cells from the largest magnitudes at x 0 to the smallest; each
    # ring fills the part of its cell the layer cuts out (7, 5, 3, 0, 0 pixels in from the edges; the
    # 1.5-2.8 ring lies in (77, 5)-(91, 19)). The point marker's red pin has a sixth cell of its own,
    # (120, 5)-(139, 19), so that markers and earthquakes never share a picture.
    quakes = Canvas(144, 24)
    for left, r in ((0, 11.5), (24, 10.5), (48, 8.5), (72, 6.5), (96, 4.5)):
        cx = left + 12 if left != 72 else 84
        quakes.disc(cx, 12, r - 1.8, WHITE, 0.45)
        quakes.ring(cx, 12, r - 1.8, r, WHITE)
    quakes.polygon([(129.5, 19), (123, 9), (129.5, 5), (136, 9)], BLACK)
    quakes.polygon([(129.5, 17), (124.5, 9.5), (129.5, 6.5), (134.5, 9.5)], (0.95, 0.2, 0.2))
    quakes.disc(129.5, 10, 1.6, WHITE)
    quakes.save(f"{root}/USGSEarthquakeIcons.png")
    river_and_fire_icons(root)

    logo = Canvas(96, 32)
    logo.disc(16, 16, 13, (0.15, 0.45, 0.85))
    logo.ring(16, 16, 9, 10.5, WHITE, 0.8)
    logo.rect(15, 3, 17, 29, WHITE, 0.8)
    # The program's name beside the disc in strokes 3 pixels wide, filled as one shape so that
    # strokes meeting in a letter are not blended twice.
    letters = [
        inside_polygon([(35, 8), (38.5, 8), (41, 19.5), (43.5, 8), (47, 8), (42.8, 24), (39.2, 24)]),  # V
        inside_rect(51, 8, 54, 24),  # I
        inside_rect(58, 8, 69, 11),  # Z
        inside_polygon([(65.2, 11), (69, 11), (61.8, 21), (58, 21)]),
        inside_rect(58, 21, 69, 24),
        inside_polygon([(78.5, 8), (82, 8), (76, 17.5), (72.5, 17.5)]),  # 4
        inside_rect(72.5, 17.5, 85, 20.5),
        inside_rect(79, 8, 82, 24),
    ]
    logo.fill(lambda x, y: any(inside(x, y) for inside in letters), WHITE, 0.9)
    logo.save(f"{root}/LogoCornerNew.png")

    road_sign_sheet(root)
    ocean_texture(root)
    ndbc_site_point(root)
    wind_sprites(root)
    tropical_art(root)
    rayfront_delay_badge(root)
    rayfront_delay_digits(root)
    storm_overlay_sheets(root)


def river_and_fire_icons(root):
    # River gauges, white where the layer tints them: flood (0, 0)-(24, 24) a diamond, action
    # (26, 2)-(46, 22) a triangle, normal (52, 4)-(92, 20) a dot at (60, 12) with a short gauge bar.
    river = Canvas(96, 24)
    river.polygon([(12, 0.5), (23.5, 12), (12, 23.5), (0.5, 12)], BLACK, 0.8)
    river.polygon([(12, 3), (21, 12), (12, 21), (3, 12)], WHITE)
    river.polygon([(36, 2.5), (45.5, 21.5), (26.5, 21.5)], BLACK, 0.8)
    river.polygon([(36, 5.5), (43.3, 20), (28.7, 20)], WHITE)
    river.disc(60, 12, 7.5, BLACK, 0.8)
    river.disc(60, 12, 6, WHITE)
    river.rect(66, 10, 90, 14, BLACK, 0.6)
    river.rect(67, 11, 89, 13, WHITE)
    river.save(f"{root}/AHPSRiverObservationIcons.png")

    # A flame in its own colours (drawn untinted at half size).
    fire = Canvas(32, 32)
    fire.polygon([(16, 1), (25, 13), (27, 22), (22, 30), (10, 30), (5, 22), (8, 14), (12, 18), (13, 9)],
                 (0.9, 0.15, 0.05))
    fire.polygon([(16, 10), (21, 18), (21, 25), (17, 29), (12, 27), (11, 21), (14, 17)], (1.0, 0.6, 0.1))
    fire.polygon([(16, 18), (18.5, 23), (17, 28), (14, 26), (14, 22)], (1.0, 0.95, 0.4))
    fire.save(f"{root}/FireIcon.png")


# The nine lightning flash icons GLM1..GLM9, white (the layer tints them with the age palette). They
# are drawn large (192 x 192): the layer shows them at about a tenth of their size.
def glm_icons(root):
    n = 192
    k = n / 32  # shapes are laid out on a 32 x 32 grid
    bolt = [(19, 2), (9, 17), (15, 17), (11, 30), (24, 13), (17.5, 13), (22, 2)]
    thin = [(18, 2), (11, 17), (15.5, 17), (12.5, 30), (21.5, 14), (17, 14), (20.5, 2)]

    def scaled(pts):
        return [(x * k, y * k) for x, y in pts]

    def star(c, points, r0, r1, alpha=1.0):
        pts = []
        for i in range(points * 2):
            r = r1 if i % 2 == 0 else r0
            a = math.pi * i / points - math.pi / 2
            pts.append((n / 2 + r * k * math.cos(a), n / 2 + r * k * math.sin(a)))
        c.polygon(pts, WHITE, alpha)

    shapes = {
        1: lambda c: c.polygon(scaled(bolt), WHITE),
        2: lambda c: c.polygon(scaled(thin), WHITE),
        3: lambda c: (c.ring(n / 2, n / 2, 13 * k, 15 * k, WHITE), c.polygon(scaled(thin), WHITE)),
        4: lambda c: (c.disc(n / 2, n / 2, 14 * k, WHITE, 0.35), c.disc(n / 2, n / 2, 8 * k, WHITE)),
        5: lambda c: (c.rect(13 * k, 3 * k, 19 * k, 29 * k, WHITE), c.rect(3 * k, 13 * k, 29 * k, 19 * k, WHITE)),
        6: lambda c: (star(c, 4, 3.5, 15), c.disc(n / 2, n / 2, 5 * k, WHITE)),
        7: lambda c: c.ring(n / 2, n / 2, 9 * k, 14 * k, WHITE),
        8: lambda c: c.fill(
            lambda x, y: abs(abs(x - n / 2) - abs(y - n / 2)) <= 2.5 * k and abs(x - n / 2) <= 13 * k, WHITE),
        9: lambda c: (c.disc(n / 2, n / 2, 15 * k, WHITE, 0.3), c.polygon(scaled(bolt), WHITE)),
    }
    for number, draw in shapes.items():
        c = Canvas(n, n)
        draw(c)
        c.save(f"{root}/GLMIcons/GLM{number}.png")


# The buoy station marker: a 30 x 32 cell with a thin dark-edged ring round the station, and beside
# it from x 32 the highlighted marker with a wider ring. The ring leaves the station's middle free (6
# pixels round it), where the plotted station point and the foot of a wind barb are. White, so that
# the program's tint gives the colour.
def ndbc_site_point(root):
    c = Canvas(64, 32)
    for cx, r0, r1 in ((15, 7.5, 9.5), (48, 8, 11.5)):
        c.ring(cx, 16, r0 - 1, r1 + 1, BLACK, 0.6)
        c.ring(cx, 16, r0, r1, WHITE)
    c.save(f"{root}/NDBCSitePoint.png")


def thick_line(x0, y0, x1, y1, width):
    """The quadrilateral of a line of the given width from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1.0
    ox, oy = -dy / n * width / 2, dx / n * width / 2
    return [(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)]


def wind_sprites(root):
    """The wind symbols, white for tinting, drawn pointing north (up) and turned by the program.

    Vector.png and Vector3.png: 32 x 32 arrows centred on the point, a plain one and a slimmer one
    with a notched head. WindBarbSheet3.png: 6 x 6 cells of 32 x 32, cell b showing 5 (b + 1) knots
    (pennants of 50, barbs of 10, a half barb of 5), then a seventh row: cell 36 a calm circle
    centred in its cell, cell 37 a bare staff (winds under 3 knots). The staff rises from the foot at
    pixel (5, 31) of its cell, which the program puts on the station; the barbs point right of the
    staff. Every barb has a dark edge a pixel wide, so that a light tint stays visible on a light or
    blue map."""
    arrow = Canvas(32, 32)
    arrow.polygon(thick_line(16, 29, 16, 9, 3.2), WHITE)
    arrow.polygon([(16, 2), (23.5, 12), (8.5, 12)], WHITE)
    arrow.save(f"{root}/Vector.png")

    slim = Canvas(32, 32)
    slim.polygon(thick_line(16, 30, 16, 8, 2.0), WHITE)
    slim.polygon([(16, 1), (23, 14), (16, 10), (9, 14)], WHITE)
    slim.save(f"{root}/Vector3.png")

    sheet = Canvas(192, 224)
    feather = (13.0, -6.0)

    def edged(shapes, box):
        # A dark edge where a shape lies within 1.2 pixels, then the shape itself in white.
        insides = [inside_polygon(s) for s in shapes]
        covered = lambda x, y: any(f(x, y) for f in insides)
        ring = [(1.2 * math.cos(a * math.pi / 4), 1.2 * math.sin(a * math.pi / 4)) for a in range(8)]
        sheet.fill(lambda x, y: covered(x, y) or any(covered(x + dx, y + dy) for dx, dy in ring), BLACK, 0.85, box=box)
        sheet.fill(covered, WHITE, box=box)

    for b in range(36):
        ox, oy = (b % 6) * 32, (b // 6) * 32
        knots = 5 * (b + 1)
        pennants, rest = divmod(knots, 50)
        full, half = divmod(rest, 10)
        half //= 5
        foot = (ox + 5, oy + 31)
        top = oy + 7
        # Steps down the staff: 6 pixels a pennant, 4 a barb, closer where many do not fit.
        squeeze = min(1.0, 20.0 / max(1, pennants * 6 + full * 4))
        shapes = [thick_line(foot[0], foot[1], foot[0], top, 1.8)]
        y = top
        for _ in range(pennants):
            shapes.append([(foot[0], y), (foot[0] + feather[0], y + feather[1]), (foot[0], y + 5 * squeeze)])
            y += 6 * squeeze
        for _ in range(full):
            shapes.append(thick_line(foot[0], y, foot[0] + feather[0], y + feather[1], 1.4))
            y += 4 * squeeze
        if half:
            # A lone half barb sits one step below the staff's end.
            if pennants == 0 and full == 0:
                y += 4
            shapes.append(thick_line(foot[0], y, foot[0] + feather[0] / 2, y + feather[1] / 2, 1.4))
        edged(shapes, (ox, oy, ox + 32, oy + 32))
    # Calm: an open circle round the station.
    sheet.ring(16, 208, 3.6, 7.4, BLACK, 0.85)
    sheet.ring(16, 208, 4.6, 6.4, WHITE)
    # Under 3 knots: the staff alone.
    edged([thick_line(32 + 5, 223, 32 + 5, 199, 1.8)], (32, 192, 64, 224))
    sheet.save(f"{root}/WindBarbSheet3.png")
def blit(sheet, cell, left, top):
    for y in range(cell.h):
        for x in range(cell.w):
            sheet.px[(top + y) * sheet.w + left + x] = cell.px[y * cell.w + x]


def storm_overlay_sheets(root):
    """The radar's storm overlays: the storm cell point (tinted by the program), the hail sheet (4
    categories across, one row per whole inch of hail size), the mesocyclone sheet (6 strength classes
    across, drawn turning about its centre) and the tornado vortex signature sheet (16 strength classes
    in 2 rows of 8, the point at the bottom of the cell)."""
    cell = Canvas(14, 14)
    cell.disc(7, 7, 6, BLACK, 0.85)
    cell.disc(7, 7, 4.2, WHITE)
    cell.save(f"{root}/NEXRADLevel3CellPt.png")

    # Hail: a triangle pointing down in the category's colour with an ice stone growing by row.
    categories = [(0.85, 0.1, 0.85), (0.95, 0.2, 0.15), (1.0, 0.6, 0.1), (0.2, 0.8, 0.3)]
    rows = 6
    hail = Canvas(4 * 32, rows * 36)
    for row in range(rows):
        for col, rgb in enumerate(categories):
            c = Canvas(32, 36)
            c.polygon([(2, 5), (30, 5), (16, 33)], BLACK, 0.85)
            c.polygon([(5, 7), (27, 7), (16, 29)], rgb)
            r = 3 + row * 1.3
            c.disc(16, 15, r + 1, BLACK, 0.7)
            c.disc(16, 15, r, (0.85, 0.95, 1.0))
            blit(hail, c, col * 32, row * 36)
    hail.save(f"{root}/NEXRADLevel3HailIcons.png")

    # MESO: a ring with two hooked arms, so that its turning shows; warmer and thicker with strength.
    strengths = [(1.0, 1.0, 0.3), (1.0, 0.8, 0.2), (1.0, 0.55, 0.1), (1.0, 0.25, 0.1), (0.9, 0.1, 0.3), (0.9, 0.2, 0.9)]
    meso = Canvas(6 * 40, 64)
    for col, rgb in enumerate(strengths):
        c = Canvas(40, 64)
        width = 2.5 + col * 0.4
        c.ring(20, 32, 11 - width / 2 - 1, 11 + width / 2 + 1, BLACK, 0.8)
        c.ring(20, 32, 11 - width / 2, 11 + width / 2, rgb)
        # Two arms leaving the ring along its edge, at the top towards the left and at the bottom
        # towards the right (the turn of a mesocyclone in the northern hemisphere).
        for sign in (1, -1):
            edge = 32 - sign * 11
            arm = [(20 + sign * 2, edge - sign * (width / 2 + 1.5)),
                   (20 - sign * 17, edge + sign * 2),
                   (20 - sign * 3, edge + sign * (width / 2 + 0.5))]
            c.polygon(arm, BLACK, 0.8)
            c.polygon([arm[0], (20 - sign * 15, edge + sign * 1.5), arm[2]], rgb)
        c.disc(20, 32, 3, rgb)
        blit(meso, c, col * 40, 0)
    meso.save(f"{root}/NEXRADLevel3MESOIcons.png")

    # TVS: a triangle standing on its point at the cell's bottom, from yellow to deep red and violet.
    tvs = Canvas(8 * 30, 2 * 32)
    for k in range(16):
        t = k / 15
        rgb = (1.0, max(0.0, 0.9 - 1.1 * t), 0.15 + 0.7 * max(0.0, t - 0.6))
        c = Canvas(30, 32)
        c.polygon([(2, 3), (28, 3), (15, 31)], BLACK, 0.9)
        c.polygon([(5, 5), (25, 5), (15, 27)], rgb)
        c.rect(13.5, 8, 16.5, 14 + t * 6, WHITE, 0.9)
        blit(tvs, c, (k % 8) * 30, (k // 8) * 32)
    tvs.save(f"{root}/NEXRADLevel3TVSIcons.png")


def ocean_texture(root):
    """The terrain's water surface, 256 x 256 and seamless when repeated: red carries the swell the
    water colour is shaded by (around one half), green the sparse bright crests of the light waves.
    Every wave has a whole number of periods across the tile, so opposite edges meet."""
    size = 256
    swell = [(3, 1, 0.0, 0.30), (-2, 5, 1.3, 0.22), (7, -4, 2.1, 0.16), (11, 9, 0.7, 0.10), (-17, 13, 2.9, 0.07)]
    crest = [(23, 7, 0.4), (-9, 29, 1.7), (31, -19, 2.6)]
    c = Canvas(size, size)
    for y in range(size):
        for x in range(size):
            u, v = 2 * math.pi * x / size, 2 * math.pi * y / size
            r = 0.5 + sum(a * math.sin(fx * u + fy * v + p) for fx, fy, p, a in swell) / 2
            g = 1.0
            for fx, fy, p in crest:
                g *= 0.5 + 0.5 * math.sin(fx * u + fy * v + p)
            c.px[y * size + x] = [r, max(0.0, (g - 0.3) / 0.7), 0.5, 1.0]
    c.save(f"{root}/Ocean.png")


def shield_outline(w, h, cx, top, scale):
    """The points of a highway shield of width w and height h centred at cx, from its top."""
    x0, x1 = cx - w / 2, cx + w / 2
    return [(x0, top + h * 0.12), (cx - w * 0.25, top), (cx, top + h * 0.08), (cx + w * 0.25, top),
            (x1, top + h * 0.12), (x1 - w * 0.04, top + h * 0.62), (cx, top + h), (x0 + w * 0.04, top + h * 0.62)]


def road_sign_sheet(root):
    """Six 128 x 80 shields stacked downwards: interstate, US route and state route, each narrow
    (numbers of up to 2 characters) and wide (3 or more)."""
    BLUE, RED = (0.0, 0.22, 0.55), (0.75, 0.1, 0.12)
    sheet = Canvas(128, 480)
    for k in range(6):
        cell = Canvas(128, 80)
        wide = k % 2 == 1
        w = 112 if wide else 84
        if k < 2:
            outer = shield_outline(w, 74, 64, 3, 1)
            inner = shield_outline(w - 8, 66, 64, 7, 1)
            cell.polygon(outer, WHITE)
            cell.polygon(inner, BLUE)
            cell.polygon([(p[0], min(p[1], 24)) for p in inner], RED)
        elif k < 4:
            cell.polygon(shield_outline(w, 74, 64, 3, 1), BLACK)
            cell.polygon(shield_outline(w - 6, 68, 64, 6, 1), WHITE)
        else:
            rx, ry = (w / 2, 34)
            cell.fill(lambda x, y: ((x - 64) / rx) ** 2 + ((y - 40) / ry) ** 2 <= 1, BLACK)
            cell.fill(lambda x, y: ((x - 64) / (rx - 3)) ** 2 + ((y - 40) / (ry - 3)) ** 2 <= 1, WHITE)
        for y in range(80):
            for x in range(128):
                sheet.px[(80 * k + y) * 128 + x] = cell.px[y * 128 + x]
    sheet.save(f"{root}/RoadSignSheet.png")


def inside_rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def rayfront_delay_badge(root):
    """The live data-age badge, 78 x 54: a dark rounded panel with a light rim whose upper part takes
    the age digits (drawn from the digit sheet over it) and whose foot shows a small clock."""
    c = Canvas(78, 54)
    outer = inside_rounded_rect(0.5, 0.5, 77.5, 53.5, 9)
    inner = inside_rounded_rect(2, 2, 76, 52, 7.5)
    c.fill(lambda x, y: outer(x, y) and not inner(x, y), WHITE, 0.9)
    c.fill(inner, (0.07, 0.09, 0.13), 0.8)
    c.rect(10, 40, 68, 40.8, WHITE, 0.35)
    c.ring(39, 47, 3.6, 4.8, WHITE, 0.9)
    c.rect(38.6, 44.2, 39.4, 47.2, WHITE, 0.9)
    c.rect(38.6, 46.6, 41.2, 47.4, WHITE, 0.9)
    c.save(f"{root}/NEXRADRayfrontDelayIndicator.png")


# Strokes of the badge's glyphs in a box of w x 20 (x right, y down): digits as seven bars, a small
# "s", a point and a "<".
SEGMENT_BARS = {
    "a": (1, 0, -1, 2.6), "b": (-2.6, 1, 0, 10), "c": (-2.6, 10, 0, 19), "d": (1, 17.4, -1, 20),
    "e": (0, 10, 2.6, 19), "f": (0, 1, 2.6, 10), "g": (1, 8.7, -1, 11.3),
}
DIGIT_SEGMENTS = ["abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"]


def glyph_shapes(ch):
    """The glyph's width and the coverage tests of its strokes."""
    if ch.isdigit():
        w = 5 if ch == "1" else 11
        shapes = []
        for seg in DIGIT_SEGMENTS[int(ch)]:
            x0, y0, x1, y1 = SEGMENT_BARS[seg]
            shapes.append(inside_rect(x0 if x0 >= 0 else w + x0, y0, x1 if x1 > 0 else w + x1, y1))
        return w, shapes
    if ch == ".":
        return 3, [inside_rect(0, 17.2, 3, 20)]
    if ch == "-":
        return 7, [inside_rect(0, 8.7, 7, 11.3)]
    if ch == "s":
        return 8, [inside_rect(0.5, 8, 8, 10.2), inside_rect(0, 8.5, 2.2, 14.2), inside_rect(0.5, 13, 7.5, 15.2),
                   inside_rect(5.8, 14, 8, 19.5), inside_rect(0, 17.8, 7.5, 20)]
    if ch == "<":
        return 8, [inside_polygon([(8, 7), (8, 9.8), (3, 13.5), (8, 17.2), (8, 20), (0, 14.6), (0, 12.4)])]
    raise ValueError(ch)


def glyph_canvas(ch):
    """A glyph in white with a dark rim 1.5 pixels wide, on a canvas 3 pixels larger each side."""
    w, shapes = glyph_shapes(ch)
    c = Canvas(w + 6, 26)
    body = lambda x, y: any(s(x - 3, y - 3) for s in shapes)
    rim = [(dx, dy) for dx in (-1.5, 0, 1.5) for dy in (-1.5, 0, 1.5)]
    c.fill(lambda x, y: any(body(x + dx, y + dy) for dx, dy in rim), BLACK, 0.85)
    c.fill(body, WHITE)
    return c


def rayfront_delay_digits(root):
    """The badge's age texts, 110 cells of 50 x 36 pixels, ten a row: cell 0 "<1s", cells 1 to 90
    the tenths "1.0s" to "9.9s", cells 91 to 109 the whole seconds "10s" to "28s"."""
    texts = ["<1s"] + [f"{1 + i / 10:.1f}s" for i in range(90)] + [f"{s}s" for s in range(10, 29)]
    glyphs = {ch: glyph_canvas(ch) for ch in set("".join(texts))}
    sheet = Canvas(500, 396)
    gap = 2
    for n, text in enumerate(texts):
        width = sum(glyphs[ch].w - 6 for ch in text) + gap * (len(text) - 1)
        x = (n % 10) * 50 + (50 - width) // 2 - 3
        y = (n // 10) * 36 + 8 - 3
        for ch in text:
            g = glyphs[ch]
            for gy in range(g.h):
                for gx in range(g.w):
                    r, gr, b, a = g.px[gy * g.w + gx]
                    sheet.blend(x + gx, y + gy, (r, gr, b), a)
            x += g.w - 6 + gap
    sheet.save(f"{root}/NEXRADRayfrontDelayIndicatorDecimals.png")


def scaled_glyph(ch, scale, rim):
    """A glyph scaled from its 20-unit height, in white with a dark rim, on a canvas 2 pixels larger each side."""
    w, shapes = glyph_shapes(ch)
    pad = 2
    c = Canvas(int(math.ceil(w * scale)) + 2 * pad, int(math.ceil(20 * scale)) + 2 * pad)
    body = lambda x, y: any(s((x - pad) / scale, (y - pad) / scale) for s in shapes)
    offsets = [(dx, dy) for dx in (-rim, 0, rim) for dy in (-rim, 0, rim)]
    c.fill(lambda x, y: any(body(x + dx, y + dy) for dx, dy in offsets), BLACK, 0.85)
    c.fill(body, WHITE)
    return c, pad


def temperature_sheet(path, cell, scale, rim):
    """The plot numbers -100 to 155 in cells of cell x cell pixels, 16 a row, cell n holding n - 100,
    centred; white, tinted by the program with the palette colour."""
    glyphs = {ch: scaled_glyph(ch, scale, rim) for ch in "-0123456789"}
    gap = max(1, round(scale * 2))
    sheet = Canvas(cell * 16, cell * 16)
    for n in range(256):
        text = str(n - 100)
        width = sum(glyphs[ch][0].w - 2 * glyphs[ch][1] for ch in text) + gap * (len(text) - 1)
        height = glyphs["0"][0].h - 2 * glyphs["0"][1]
        x = (n % 16) * cell + (cell - width) // 2
        y = (n // 16) * cell + (cell - height) // 2
        for ch in text:
            g, pad = glyphs[ch]
            for gy in range(g.h):
                for gx in range(g.w):
                    r, gr, b, a = g.px[gy * g.w + gx]
                    sheet.blend(x - pad + gx, y - pad + gy, (r, gr, b), a)
            x += g.w - 2 * pad + gap
    sheet.save(path)


def dots(c, x0, y0, n, rgb, r=None):
    """n dots in a triangle or row filling a 20-pixel cell at (x0, y0), each with a dark edge."""
    places = {1: [(10, 10)], 2: [(5.5, 10), (14.5, 10)], 3: [(10, 5.5), (5.5, 14.5), (14.5, 14.5)]}[n]
    r = r or {1: 4.6, 2: 3.6, 3: 3.3}[n]
    for x, y in places:
        c.disc(x0 + x, y0 + y, r + 1.2, BLACK, 0.7)
        c.disc(x0 + x, y0 + y, r, rgb)


def commas(c, x0, y0, n, rgb):
    places = {1: [(10, 8)], 2: [(5.5, 8)], 3: [(10, 4.5), (5.5, 12.5), (14.5, 12.5)]}[n]
    if n == 2:
        places.append((14.5, 8))
    r = {1: 3.6, 2: 3.0, 3: 2.7}[n]
    for x, y in places:
        tail = [(x0 + x + 0.4 * r, y0 + y), (x0 + x + r, y0 + y + 0.4 * r), (x0 + x - 0.8 * r, y0 + y + 2.6 * r)]
        c.disc(x0 + x, y0 + y, r + 1.2, BLACK, 0.7)
        c.polygon([(px + 0.8, py + 0.8) for px, py in tail], BLACK, 0.7)
        c.disc(x0 + x, y0 + y, r, rgb)
        c.polygon(tail, rgb)


def stars(c, x0, y0, n, rgb, arm=None):
    """n six-armed stars filling a 20-pixel cell, arms 2.4 pixels wide with a dark edge."""
    places = {1: [(10, 10)], 2: [(5.5, 10), (14.5, 10)], 3: [(10, 5.5), (5.5, 14.5), (14.5, 14.5)]}[n]
    arm = arm or {1: 8.0, 2: 4.6, 3: 4.4}[n]
    for edge, colour, alpha in ((1.0, BLACK, 0.7), (0.0, rgb, 1.0)):
        for x, y in places:
            for k in range(3):
                a = k * math.pi / 3
                dx, dy = math.cos(a), math.sin(a)
                w = 1.2 + edge
                px, py = -dy * w, dx * w
                l = arm + edge
                pts = [(x0 + x - l * dx + px, y0 + y - l * dy + py), (x0 + x + l * dx + px, y0 + y + l * dy + py),
                       (x0 + x + l * dx - px, y0 + y + l * dy - py), (x0 + x - l * dx - px, y0 + y - l * dy - py)]
                c.polygon(pts, colour, alpha)


def weather_icons(root):
    """The plot weather icons, 20 x 20 pixels, 12 a row: cell 0 the thunderstorm bolt, then code c in
    cell c - 1 (rain, drizzle and snow in three intensities, hail, mixed, freezing rain and drizzle in
    three intensities, mist, fog, funnel cloud)."""
    rain, snow, ice, grey, yellow = (0.2, 0.9, 0.3), (1, 1, 1), (1, 0.35, 0.45), (0.8, 0.8, 0.8), (1, 0.9, 0.2)
    sheet = Canvas(240, 40)
    cell = lambda i: ((i % 12) * 20, (i // 12) * 20)
    x, y = cell(0)
    bolt = [(x + 12, y + 1), (x + 5, y + 11), (x + 9, y + 11), (x + 6, y + 19), (x + 15, y + 8), (x + 11, y + 8),
            (x + 15, y + 1)]
    sheet.polygon([(px + 0.8, py + 0.8) for px, py in bolt], BLACK, 0.7)
    sheet.polygon(bolt, yellow)
    for i, n in enumerate((1, 2, 3)):
        dots(sheet, *cell(1 + i), n, rain)       # codes 2-4: rain
        commas(sheet, *cell(4 + i), n, rain)     # codes 5-7: drizzle
        stars(sheet, *cell(7 + i), n, snow)      # codes 8-10: snow
        dots(sheet, *cell(12 + i), n, ice)       # codes 13-15: freezing rain
        commas(sheet, *cell(15 + i), n, ice)     # codes 16-18: freezing drizzle
    x, y = cell(10)                              # code 11: hail
    sheet.polygon([(x + 10, y + 3), (x + 17, y + 16), (x + 3, y + 16)], snow)
    x, y = cell(11)                              # code 12: rain and snow
    dots(sheet, x - 4.5, y, 1, rain, r=3.6)
    stars(sheet, x + 4.5, y, 1, snow, arm=4.6)
    for i, lines in ((18, 2), (19, 3)):          # codes 19, 20: mist, fog
        x, y = cell(i)
        for k in range(lines):
            ly = y + 10 - 3 * (lines - 1) + 6 * k
            sheet.rect(x + 2, ly - 1.2, x + 18, ly + 1.2, grey)
    x, y = cell(20)                              # code 21: funnel cloud
    sheet.polygon([(x + 3, y + 2), (x + 17, y + 2), (x + 11, y + 18), (x + 9, y + 18)], grey)
    sheet.save(f"{root}/METARWxIcons.png")



# 3 x 5 glyphs of the tropical category icons, one string a row ("#" set).
TROPICAL_GLYPHS = {
    "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "S": ["###", "#..", "###", "..#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
}


def glyph(c, letter, x0, y0, scale, rgb):
    for row, bits in enumerate(TROPICAL_GLYPHS[letter]):
        for col, bit in enumerate(bits):
            if bit == "#":
                c.rect(x0 + col * scale, y0 + row * scale, x0 + (col + 1) * scale, y0 + (row + 1) * scale, rgb)


def swirl(c, x0, northern):
    # Two curved arms around an eye, mirrored for the southern hemisphere (the program turns it).
    cx, cy = x0 + 30, 21
    arms = []
    for arm in (0, math.pi):
        pts_out, pts_in = [], []
        for k in range(25):
            t = k / 24
            a = arm + t * 2.2
            r_out, r_in = 6 + t * 14, 6 + t * 14 - 5 * (1 - t)
            sx = 1 if northern else -1
            pts_out.append((cx + sx * r_out * math.cos(a), cy - r_out * math.sin(a)))
            pts_in.append((cx + sx * r_in * math.cos(a), cy - r_in * math.sin(a)))
        arms.append(inside_polygon(pts_out + pts_in[::-1]))
    c.fill(lambda x, y: any(inside(x, y) for inside in arms), WHITE, 0.9, (x0, 0, x0 + 60, 42))
    c.ring(cx, cy, 5, 8, WHITE, 0.9)


def tropical_art(root):
    # The icon sheet: the northern swirl at x 0, the southern at x 60 (60 x 42), and below at y 42
    # the category icons 16 x 16 from x 0: depression, storm, categories 1 to 5.
    sheet = Canvas(120, 58)
    swirl(sheet, 0, True)
    swirl(sheet, 60, False)
    colours = [(0.2, 0.6, 1.0), (0.1, 0.8, 0.3), (1.0, 0.9, 0.2), (1.0, 0.7, 0.2), (1.0, 0.45, 0.1),
               (0.95, 0.15, 0.15), (0.85, 0.2, 0.85)]
    for i, (letter, rgb) in enumerate(zip("DS12345", colours)):
        x = i * 16
        sheet.fill(lambda px, py, x=x: (px - x - 8) ** 2 + (py - 50) ** 2 <= 7.5 ** 2, BLACK, 0.8)
        sheet.fill(lambda px, py, x=x: (px - x - 8) ** 2 + (py - 50) ** 2 <= 6.5 ** 2, rgb)
        glyph(sheet, letter, x + 5, 45, 2, BLACK)
    sheet.save(f"{root}/TropicalIcons.png")

    # An invest area: a dashed ring around a dot.
    invest = Canvas(24, 24)
    invest.fill(lambda x, y: 7 <= math.hypot(x - 12, y - 12) <= 10 and int(math.degrees(math.atan2(y - 12, x - 12)) // 30) % 2 == 0,
                (1.0, 0.55, 0.1))
    invest.disc(12, 12, 3, (1.0, 0.55, 0.1))
    invest.save(f"{root}/InvestIcon.png")

    # The outlook's chance icons, 32 x 32 each: high (red), medium (orange), low (yellow) as crosses.
    outlook = Canvas(96, 32)
    for i, rgb in enumerate(((0.9, 0.1, 0.1), (1.0, 0.55, 0.0), (1.0, 0.9, 0.1))):
        x = i * 32
        cross = [inside_polygon([(x + 6, 9), (x + 9, 6), (x + 26, 23), (x + 23, 26)]),
                 inside_polygon([(x + 23, 6), (x + 26, 9), (x + 9, 26), (x + 6, 23)])]
        outlook.fill(lambda px, py: any(inside(px, py) for inside in cross), rgb, 1.0, (x, 0, x + 32, 32))
    outlook.save(f"{root}/NHCTropicalOutlookIcons.png")


if __name__ == "__main__":
    main()
