"""A Level III (NEXRAD radar product generator) decoder written for the comparison from the public
interface control document for class 1 users (ROC 2620001): the message header and product description
blocks, bzip2-compressed symbology, and the first data packet of the symbology block's first layer
when it is a radial packet (AF1F, 16 data levels run-length coded; 16, digital radial) or a raster
packet (BA0F/BA07). It reads the products the npm decoder does not. Never linked into the program.

Physical values of data levels, as the document gives them:
- 16-level products: each level's threshold halfword (31..46); a set top bit makes the low byte a
  code (no data, range folded ...); otherwise the low byte is the value, in hundredths, twentieths or
  tenths where bits 0x40, 0x20, 0x10 say so, negative where bit 0x01 says so.
- digital products of a minimum and an increment (reflectivity 94, 32, 153, 180, 186, 195; velocity
  99, 154, 182): levels 2..255 are minimum + (level - 2) x increment, both in tenths (halfwords 31, 32);
  0 and 1 are below threshold and range folded.
- dual-polarisation 159, 161, 163 and accumulations 170, 172, 173, 174, 175: (level - offset) / scale
  with the IEEE single scale (halfwords 31-32) and offset (33-34); accumulations in hundredths of an
  inch.
- digital VIL 134: a linear part (scale and offset in halfwords 31, 32) below the log start (33) and a
  logarithmic part (scale, offset in 34, 35) from it, each a 16-bit float of 1 sign, 5 exponent and 10
  fraction bits.
- enhanced echo tops 135: ((level AND the mask of halfword 31) - offset (33)) / scale (32) thousand feet;
  masked levels 0 and 1 are no data.
- classes (165, 177): the level is the class code; 0 is below threshold.
"""
import bz2
import math
import re
import struct
import zlib

HEADING = re.compile(rb"^(\x01\r\r\n\d{3,5} ?\r\r\n)?([A-Z]{4}\d\d [A-Z]{4} \d{6}( [A-Z]{3})?\r\r\n[A-Z0-9 ]{4,6}\r\r\n)?")

SIXTEEN_LEVEL = {19, 20, 27, 28, 30, 36, 37, 38, 41, 56, 57, 65, 66, 67, 78, 79, 80, 90, 169, 171}
MIN_INCREMENT = {32, 93, 94, 99, 153, 154, 180, 182, 186, 195}
FLOAT_SCALE = {159, 161, 163, 170, 172, 173, 174, 175}
CLASSES = {165, 177}


def unwrap(data):
    """The product after its NOAAPort frame, WMO heading and AWIPS line, inflated where it is kept in
    zlib blocks."""
    m = HEADING.match(data)
    data = data[m.end():]
    if data[:1] == b"\x78":
        out = b""
        while data[:1] == b"\x78":
            d = zlib.decompressobj()
            out += d.decompress(data)
            data = d.unused_data
        # a block may begin with NOAAPort's communications header before the WMO heading again
        m = re.search(rb"[A-Z]{4}\d\d [A-Z]{4} \d{6}", out[:120])
        return unwrap(out[m.start():] if m else out)
    return data


def half_float(h):
    s = -1.0 if h & 0x8000 else 1.0
    e = (h >> 10) & 0x1F
    f = h & 0x3FF
    if e == 0:
        return s * 2 * (f / 1024.0)
    return s * 2.0 ** (e - 16) * (1 + f / 1024.0)


def legacy_value(t):
    t &= 0xFFFF
    if t & 0x8000:
        return None
    v = t & 0xFF
    if t & 0x4000:
        v *= 0.01
    elif t & 0x2000:
        v *= 0.05
    elif t & 0x1000:
        v *= 0.1
    return -v if t & 0x0100 else v


def has_rule(code):
    return code in SIXTEEN_LEVEL or code in MIN_INCREMENT or code in FLOAT_SCALE or code in CLASSES or code in (
        134, 135)


def value_of(code, hw, level):
    """The physical value of a data level (None: a flag or no data); hw: halfwords 31..46 as signed."""
    u = [h & 0xFFFF for h in hw]
    if code in SIXTEEN_LEVEL:
        return legacy_value(u[level & 15])
    if code in MIN_INCREMENT:
        return None if level < 2 else hw[0] / 10.0 + (level - 2) * hw[1] / 10.0
    if code in FLOAT_SCALE:
        scale = struct.unpack(">f", struct.pack(">HH", u[0], u[1]))[0]
        offset = struct.unpack(">f", struct.pack(">HH", u[2], u[3]))[0]
        if scale == 0:
            return None
        if code in (159, 161, 163):
            return None if level < 2 else (level - offset) / scale
        if code in (174, 175):
            return (level - offset) / scale * 0.01  # 0 is a value (no difference) for these
        return None if level == 0 else (level - offset) / scale * 0.01
    if code == 134:
        if level < 2 or level == 255:
            return None
        log_start = u[2]
        if level < log_start:
            return (level - half_float(u[1])) / half_float(u[0])
        return math.exp((level - half_float(u[4])) / half_float(u[3]))
    if code == 135:
        v = level & u[0]
        return None if v < 2 else (v - u[2]) / u[1]
    if code in CLASSES:
        return level or None  # class 0: below threshold
    return None


def rle(byte_values):
    out = []
    for b in byte_values:
        out += [b & 0x0F] * (b >> 4)
    return out


def decode(path):
    raw = open(path, "rb").read()
    data = unwrap(raw)
    out = {}
    code, date, seconds, length, source, dest, blocks = struct.unpack(">hhiihhh", data[:18])
    out.update(code=code, message_date=date, message_seconds=seconds)
    if code == 2:
        # General Status Message: halfword 14 the volume coverage pattern, 15 the number of elevation
        # cuts, 16.. their angles in tenths of a degree
        n = min((len(data) - 18) // 2, 49)
        hw = struct.unpack(">%dh" % n, data[18:18 + 2 * n])
        cuts = hw[5]
        out.update(vcp=hw[4], cuts=cuts, angles=[a / 10 for a in hw[6:6 + min(cuts, 20)]])
        return out
    pdb = data[18:120]
    f = struct.unpack(">hiihhhhhhhihihhhh16h7hBBiii", pdb)
    (divider, lat, lon, height, pcode, mode, vcp, seq, vnum, vdate, vtime, pdate, ptime, hw27, hw28, elev_num,
     hw30) = f[:17]
    hw = list(f[17:33])
    offsets = f[-3:]
    out.update(latitude=lat / 1000, longitude=lon / 1000, height=height, description_code=pcode, vcp=vcp,
               sequence_number=seq, volume_scan_number=vnum, volume_scan_date=vdate, volume_scan_time=vtime,
               generation_date=pdate, generation_time=ptime, elevation_number=elev_num, thresholds=hw)
    if code == 2 or offsets[0] == 0:
        return out
    body = data[120:]
    if body[:3] == b"BZh":
        body = bz2.decompress(body)
    # offsets count halfwords from the message header's start
    sym = (data[:120] + body)[offsets[0] * 2:]
    div, block_id, block_len, layers = struct.unpack(">hhih", sym[:10])
    if div != -1 or block_id != 1:
        return out
    pos = 10
    ldiv, llen = struct.unpack(">hi", sym[pos:pos + 6])
    pos += 6
    packet = struct.unpack(">H", sym[pos:pos + 2])[0]
    if packet in (0xAF1F, 0x0010):
        first_bin, nbins, ic, jc, range_scale, nrad = struct.unpack(">hhhhhh", sym[pos + 2:pos + 14])
        p = pos + 14
        angles, deltas, rows = [], [], []
        for _ in range(nrad):
            n, start, delta = struct.unpack(">hhh", sym[p:p + 6])
            deltas.append(delta / 10.0)
            p += 6
            if packet == 0xAF1F:
                rows.append(rle(sym[p:p + 2 * n]))
                p += 2 * n
            else:
                rows.append(list(sym[p:p + nbins]))
                p += n
            angles.append(start / 10.0)
        out.update(packet="%x" % packet, radials=nrad, bins=nbins, first_bin=first_bin, range_scale=range_scale / 1000,
                   angles=angles, deltas=deltas)
    elif packet in (0xBA0F, 0xBA07):
        i_start, j_start, xs, xf, ys, yf, nrows, packing = struct.unpack(">hhhhhhhh", sym[pos + 6:pos + 22])
        p = pos + 22
        rows = []
        for _ in range(nrows):
            n = struct.unpack(">h", sym[p:p + 2])[0]
            rows.append(rle(sym[p + 2:p + 2 + n]))
            p += 2 + n
        out.update(packet="%x" % packet, raster_rows=nrows, bins=max(len(r) for r in rows) if rows else 0,
                   raster_start=(i_start, j_start), raster_scale=(xs, ys))
    else:
        out["packet"] = "%x" % packet
        return out
    nb = out["bins"]
    out["levels"] = rows[0][:20] if rows else []
    out["level_sums"] = [sum(r[:nb]) for r in rows]
    out["rows"] = rows  # every row's levels, for the comparisons of what the layers show
    out["samples"] = [{"radial": r, "bin": b, "level": rows[r][b], "value": value_of(code, hw, rows[r][b])}
                      for r in (0, 10, 90, 180, 270) if r < len(rows)
                      for b in (0, 10, 50, 100, 200, 400) if b < len(rows[r]) and b < nb]
    return out
