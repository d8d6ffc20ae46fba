#!/usr/bin/python3
"""Checks zep-render's DXF output against the drawing it came from, with a
DXF reader of its own (ezdxf) and a drawing reader of its own (below).

    dxf_check.py DRAWING DXF [DRAWING DXF ...]

For each pair: ezdxf's audit finds no error; the model space holds one
entity for each record the preview draws, of the kind the record is (LINE,
POINT, CIRCLE/ARC/ELLIPSE, TEXT), in file order, each at the record's
coordinates at real size (within 1 micrometre), on its layer "G-L" (off when
the file hides it), with its line type's pattern. Prints one line a failure
and exits 1 when any; exits 77 when ezdxf is missing.
"""
import math
import struct
import sys

try:
    import ezdxf
    from ezdxf import recover
except ImportError:
    print("ezdxf is not installed (Debian: python3-ezdxf)")
    sys.exit(77)

TOLERANCE_MM = 1e-3
PAPER_FACTOR = [0.0431, 0.0609, 0.0809, 0.1219, 0.1724, 0.0, 0.0, 0.0, 0.0305, 0.0215, 0.0152, 0.0108, 0.0051]
PATTERNS = [0x5555, 0xFFFF, 0x9999, 0xC3C3, 0xE7E7, 0xEBEB, 0xF99F, 0xD5D5, 0xF24F, 0x2222, 0x0000, 0xD3D3,
            0xF4FF, 0xF53F, 0xF52F, 0xF52B, 0xF5FF, 0xF57F, 0xF7FF]
LIMIT = 520000000.0
# The default pens (-C option): colour numbers 1-6 to graphics colours, and
# graphics colours to AutoCAD colour indexes.
DEFAULT_PENS = [0, 3, 7, 2, 6, 5, 1]
ACI = [7, 5, 3, 4, 1, 6, 2, 7]
FIGURE_TEXT_COLOURS = [0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5]
FIGURE_TEXT_MM = [0, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


class Summary:
    def __init__(self, text):
        self.t, self.i = text, 0

    def field(self, is_float):
        t = self.t
        if self.i >= len(t):
            return 0.0 if is_float else 0
        j = self.i
        while j < len(t) and t[j] == " ":
            j += 1
        k = j
        if k < len(t) and t[k] in "+-":
            k += 1
        allowed = "0123456789.eE+-" if is_float else "0123456789"
        while k < len(t) and t[k] in allowed and not (t[k] in "+-" and t[k - 1] not in "eE"):
            k += 1
        word = t[j:k]
        try:
            v = float(word) if is_float else int(word)
        except ValueError:
            v = 0.0 if is_float else 0
        self.i = k if k > self.i else self.i
        if self.i < len(t):
            self.i += 1
        return v

    def skip(self, n):
        while n > 0 and self.i < len(self.t):
            if self.t[self.i] == ",":
                n -= 1
            self.i += 1


def read_drawing(path):
    data = open(path, "rb").read()
    head = data[:2421].ljust(2421, b"\0")
    magic = head[:20]
    d = {"data": data}
    summary = head[200:head.index(b"\0", 200)].decode("latin-1")
    s = Summary(summary)
    if magic == b"jw_cad(c)data.......":
        d["kind"] = 1
        d["lines"], d["arcs"], d["texts"], d["points"] = (s.field(False) for _ in range(4))
        s.field(False)
        s.skip(4)
        d["scale"] = f32(s.field(True))
        s.skip(1)
        paper = s.field(False) & 0xFFFF
        d["paper"] = min(paper, 12)
        bounds = head[600:].split(b"\0")[0].decode("latin-1")
        nums, i = [], 0
        for _ in range(4):
            j = i
            while j < len(bounds) and bounds[j] in " +-":
                j += 1
            k = j
            while k < len(bounds) and bounds[k] in "0123456789abcdefABCDEF":
                k += 1
            nums.append(int(bounds[j:k] or "0", 16))
            i = k + 1
        d["string_base"] = nums[0] * 16 + nums[1]
        d["string_size"] = (nums[2] * 16 + nums[3] - d["string_base"]) & 0xFFFFFFFF
        later = head[22] == ord("f")
        groups = head[2133:2149] if later else head[2101:2117]
        layers = head[2149:2405] if later else head[2117:2373]
        d["hidden"] = [groups[i >> 4] == 0 or layers[i] == 0 for i in range(256)]
        d["offset"] = 2421 if later else 2389
        d["text_colour"] = [head[1709 + 2 * k] for k in range(11)]
        d["text_height"] = [struct.unpack_from("<H", head, 1753 + 2 * k)[0] for k in range(11)]
        d["text_width"] = [struct.unpack_from("<H", head, 1731 + 2 * k)[0] for k in range(11)]
        order = [("lines", 22), ("arcs", 32), ("texts", 24), ("strings", None), ("points", 12)]
    elif magic == b"jw_cad(c)sym........":
        d["kind"] = 2
        d["lines"], d["arcs"], d["points"], d["texts"] = (s.field(False) for _ in range(4))
        s.field(True), s.field(True), s.field(True)
        d["string_size"] = s.field(False)
        d["scale"] = f32(s.field(True))
        d["string_base"] = 0
        d["hidden"] = [False] * 256
        d["offset"] = 400
        order = [("lines", 22), ("arcs", 32), ("points", 12), ("texts", 24), ("strings", None)]
    else:
        raise ValueError(path + ": not a drawing")
    at = d["offset"]
    d["at"] = {}
    for name, size in order:
        d["at"][name] = at
        at += d["string_size"] if size is None else d[name] * size
    return d


def real_size(d):
    if d["kind"] == 2:
        return 1.0, (d["scale"] if d["scale"] > 0 else 1.0)
    factor = f32(PAPER_FACTOR[d["paper"]]) or f32(PAPER_FACTOR[4])
    denominator = d["scale"] if d["scale"] > 0 else 1.0
    return 1.0 / (10.0 * factor) * denominator, denominator


def records(d, name, size):
    at, data = d["at"][name], d["data"]
    for i in range(d[name]):
        r = data[at + i * size: at + (i + 1) * size]
        if len(r) < size:
            return
        yield r


def in_range(*values):
    return all(-LIMIT <= v <= LIMIT for v in values)


def pen(colour):
    if colour > 6:
        colour = (colour - 1) % 6 + 1
    return DEFAULT_PENS[colour]


def pattern_lengths(mask, bit):
    if mask == 0xFFFF:
        return []
    if mask == 0:
        return [-16 * bit]
    on = lambda i: (mask >> (15 - (i % 16))) & 1
    start = next(i for i in range(16) if on(i) and not on(i - 1))
    out, i = [], 0
    while i < 16:
        v, run = on(start + i), 0
        while i < 16 and on(start + i) == v:
            i, run = i + 1, run + 1
        out.append(run * bit if v else -run * bit)
    return out


class Checker:
    def __init__(self, name):
        self.name, self.failures = name, []

    def fail(self, what):
        if len(self.failures) < 20:
            print("%s: %s" % (self.name, what))
        self.failures.append(what)

    def near(self, what, got, want, tolerance=TOLERANCE_MM):
        if not abs(got - want) <= tolerance:
            self.fail("%s is %r, the record gives %r" % (what, got, want))


def check(drawing_path, dxf_path):
    c = Checker(dxf_path)
    d = read_drawing(drawing_path)
    doc, auditor = recover.readfile(dxf_path)
    auditor = doc.audit()
    for e in auditor.errors:
        c.fail("audit: %s" % (e.message,))
    if doc.dxfversion != "AC1021":
        c.fail("version %s" % doc.dxfversion)
    if doc.header.get("$INSUNITS") != 4:
        c.fail("$INSUNITS %r" % doc.header.get("$INSUNITS"))
    k, ltscale = real_size(d)
    msp = list(doc.modelspace())
    by_kind = {}
    for e in msp:
        by_kind.setdefault(e.dxftype(), []).append(e)

    def layer_ok(e, layer):
        name = "%X-%X" % (layer >> 4, layer & 15)
        if e.dxf.layer != name:
            c.fail("%s on layer %s, not %s" % (e.dxftype(), e.dxf.layer, name))
            return
        off = doc.layers.get(name).is_off()
        if off != d["hidden"][layer]:
            c.fail("layer %s is %s" % (name, "off" if off else "on"))

    # Lines.
    want = [r for r in records(d, "lines", 22) if in_range(*struct.unpack_from("<4f", r))]
    got = by_kind.get("LINE", [])
    if len(got) != len(want):
        c.fail("%d LINE for %d line records" % (len(got), len(want)))
    factor = f32(PAPER_FACTOR[d["paper"]]) if d["kind"] == 1 else 0.0
    bit = (517.0 / 518.0) / (10.0 * (factor or f32(PAPER_FACTOR[4])))
    for e, r in zip(got, want):
        x1, y1, x2, y2 = struct.unpack_from("<4f", r)
        c.near("LINE start x", e.dxf.start.x, x1 * k)
        c.near("LINE start y", e.dxf.start.y, y1 * k)
        c.near("LINE end x", e.dxf.end.x, x2 * k)
        c.near("LINE end y", e.dxf.end.y, y2 * k)
        layer_ok(e, r[18])
        t = r[16] if r[16] <= 18 else r[16] & 15
        if e.dxf.linetype != "JW%02d" % t:
            c.fail("LINE of type %d has line type %s" % (t, e.dxf.linetype))
        if e.dxf.color != ACI[pen(r[17])]:
            c.fail("LINE of colour %d has ACI %d" % (r[17], e.dxf.color))
    for t in range(19):
        lt = doc.linetypes.get("JW%02d" % t)
        if lt is None:
            c.fail("no line type JW%02d" % t)
            continue
        lengths = [x for x in lt.pattern_tags.tags if x.code == 49] if hasattr(lt, "pattern_tags") else None
        if lengths is not None:
            want_lengths = pattern_lengths(PATTERNS[t], bit)
            got_lengths = [x.value for x in lengths]
            if len(got_lengths) != len(want_lengths) or any(
                    abs(a - b) > 1e-6 for a, b in zip(got_lengths, want_lengths)):
                c.fail("line type JW%02d has %r, not %r" % (t, got_lengths, want_lengths))
    if abs(doc.header.get("$LTSCALE", 1.0) - ltscale) > 1e-6:
        c.fail("$LTSCALE %r, not %r" % (doc.header.get("$LTSCALE"), ltscale))

    # Points.
    want = [r for r in records(d, "points", 12) if in_range(*struct.unpack_from("<2f", r))]
    got = by_kind.get("POINT", [])
    if len(got) != len(want):
        c.fail("%d POINT for %d point records" % (len(got), len(want)))
    for e, r in zip(got, want):
        x, y = struct.unpack_from("<2f", r)
        c.near("POINT x", e.dxf.location.x, x * k)
        c.near("POINT y", e.dxf.location.y, y * k)
        layer_ok(e, r[8])

    # Arcs, in file order whatever their kind.
    shapes = [e for e in msp if e.dxftype() in ("CIRCLE", "ARC", "ELLIPSE")]
    want = list(records(d, "arcs", 32))
    if len(shapes) != len(want):
        c.fail("%d CIRCLE, ARC and ELLIPSE for %d arc records" % (len(shapes), len(want)))
    for e, r in zip(shapes, want):
        cx, cy, radius, flatness, a0, a1, tilt = struct.unpack_from("<3fHiii", r)
        full = (a0 - a1) % (360 * 65536) == 0
        circle = abs(flatness - 10000) < 100
        kind = ("CIRCLE" if full else "ARC") if circle else "ELLIPSE"
        if e.dxftype() != kind:
            c.fail("arc record (flatness %d, %r..%r) is %s, not %s" % (flatness, a0, a1, e.dxftype(), kind))
            continue
        c.near(kind + " centre x", e.dxf.center.x, cx * k)
        c.near(kind + " centre y", e.dxf.center.y, cy * k)
        layer_ok(e, r[28])
        if circle:
            c.near(kind + " radius", e.dxf.radius, abs(radius) * k)
            if not full:
                for got_a, want_a in ((e.dxf.start_angle, (a0 + tilt) / 65536.0),
                                      (e.dxf.end_angle, (a1 + tilt) / 65536.0)):
                    diff = (got_a - want_a) % 360.0
                    c.near("ARC angle", min(diff, 360.0 - diff), 0.0, 1e-6)
            continue
        # The ellipse's points against the record's: its own frame turned by
        # the tilt, x semi-axis radius (or radius / ratio), parametric angles.
        ratio = flatness / 10000.0
        rx, ry = (radius, radius * ratio) if ratio <= 1 else (radius / ratio, radius)
        t = math.radians(tilt / 65536.0)
        s0 = math.radians(a0 / 65536.0)
        s1 = math.radians(a1 / 65536.0) if not full else s0 + 2 * math.pi
        if not full and a1 <= a0:
            s1 += 2 * math.pi
        for frac in (0.0, 0.5, 1.0):
            a = s0 + (s1 - s0) * frac
            px, py = rx * math.cos(a), ry * math.sin(a)
            wx = (cx + px * math.cos(t) - py * math.sin(t)) * k
            wy = (cy + px * math.sin(t) + py * math.cos(t)) * k
            major = e.dxf.major_axis
            mr = math.hypot(major.x, major.y)
            p0 = e.dxf.start_param
            p1 = e.dxf.end_param
            if p1 <= p0:
                p1 += 2 * math.pi
            p = p0 + (p1 - p0) * frac
            ux, uy = major.x / mr, major.y / mr
            gx = e.dxf.center.x + mr * math.cos(p) * ux - mr * e.dxf.ratio * math.sin(p) * uy
            gy = e.dxf.center.y + mr * math.cos(p) * uy + mr * e.dxf.ratio * math.sin(p) * ux
            c.near("ELLIPSE point x at %.1f" % frac, gx, wx, TOLERANCE_MM + 1e-9 * abs(wx))
            c.near("ELLIPSE point y at %.1f" % frac, gy, wy, TOLERANCE_MM + 1e-9 * abs(wy))

    # Texts: those the preview draws (a known text type, a string in the area).
    area = d["at"]["strings"]
    want = []
    for r in records(d, "texts", 24):
        x1, y1, x2, y2, off, seg, ttype = struct.unpack_from("<4fHHB", r)
        pos = (seg * 16 + off - d["string_base"]) & 0xFFFFFFFF
        if not (1 <= ttype <= 10) or not in_range(x1, y1, x2, y2) or pos >= d["string_size"]:
            continue
        if area + pos >= len(d["data"]):
            continue
        want.append(r)
    got = by_kind.get("TEXT", [])
    if len(got) != len(want):
        c.fail("%d TEXT for %d text records" % (len(got), len(want)))
    for e, r in zip(got, want):
        x1, y1, x2, y2, off, seg, ttype = struct.unpack_from("<4fHHB", r)
        c.near("TEXT x", e.dxf.insert.x, x1 * k)
        c.near("TEXT y", e.dxf.insert.y, y1 * k)
        if (x1, y1) != (x2, y2):
            c.near("TEXT base line end x", e.dxf.align_point.x, x2 * k)
            c.near("TEXT base line end y", e.dxf.align_point.y, y2 * k)
            angle = math.degrees(math.atan2((y2 - y1) * k, (x2 - x1) * k)) % 360.0
            diff = (e.dxf.rotation - angle) % 360.0
            c.near("TEXT rotation", min(diff, 360.0 - diff), 0.0, 1e-4)
        if d["kind"] == 1:
            height = d["text_height"][ttype] / 10.0 * ltscale
            colour = pen(d["text_colour"][ttype])
        else:
            height = FIGURE_TEXT_MM[ttype] * ltscale
            colour = DEFAULT_PENS[FIGURE_TEXT_COLOURS[ttype]]
        if height > 0:
            c.near("TEXT height", e.dxf.height, height)
        if e.dxf.color != ACI[colour]:
            c.fail("TEXT of type %d has ACI %d, not %d" % (ttype, e.dxf.color, ACI[colour]))
        layer_ok(e, r[21])
        style = doc.styles.get(e.dxf.style)
        if style is None or not style.dxf.font:
            c.fail("TEXT style %s has no font" % e.dxf.style)
    return c.failures


def main(argv):
    if len(argv) < 3 or len(argv) % 2 != 1:
        print(__doc__)
        return 2
    failed = 0
    for i in range(1, len(argv), 2):
        failed += len(check(argv[i], argv[i + 1]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
