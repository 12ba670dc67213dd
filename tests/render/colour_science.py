"""Colour arithmetic for the colour tests, on its own (no Little CMS): RGB
spaces given by their primaries, white and tone curve, their ICC profiles
(version 2 matrix/TRC, as cameras and editors write them), CIELAB under the
profile connection space's D50 white, and the CIEDE2000 colour difference.
"""
import math
import struct

D50 = (0.9642, 1.0, 0.8249)
BRADFORD = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))


def mul(a, b):
    return tuple(tuple(sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)) for i in range(3))


def apply(m, v):
    return tuple(sum(m[i][k] * v[k] for k in range(3)) for i in range(3))


def inverse(m):
    (a, b, c), (d, e, f), (g, h, i) = m
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return ((( e * i - f * h) / det, -(b * i - c * h) / det, (b * f - c * e) / det),
            (-(d * i - f * g) / det, (a * i - c * g) / det, -(a * f - c * d) / det),
            (( d * h - e * g) / det, -(a * h - b * g) / det, (a * e - b * d) / det))


def xyz_of(xy):
    x, y = xy
    return (x / y, 1.0, (1 - x - y) / y)


def srgb_curve(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def s15(v):
    """A number as an ICC s15Fixed16 stores it, and back."""
    return round(v * 65536) / 65536


class RgbSpace:
    def __init__(self, name, primaries, white, curve, gamma=None):
        self.name = name
        self.curve = curve
        self.gamma = gamma  # a pure power curve, stored as one number
        white_xyz = xyz_of(white)
        cols = [xyz_of(p) for p in primaries]
        m = tuple(tuple(cols[j][i] for j in range(3)) for i in range(3))
        s = apply(inverse(m), white_xyz)
        to_xyz = tuple(tuple(m[i][j] * s[j] for j in range(3)) for i in range(3))
        # Adapted to D50 by Bradford, as the profile connection space wants.
        cone_src = apply(BRADFORD, white_xyz)
        cone_dst = apply(BRADFORD, D50)
        scale = ((cone_dst[0] / cone_src[0], 0, 0), (0, cone_dst[1] / cone_src[1], 0), (0, 0, cone_dst[2] / cone_src[2]))
        adapt = mul(inverse(BRADFORD), mul(scale, BRADFORD))
        d50 = mul(adapt, to_xyz)
        # The numbers as the profile holds them.
        self.to_d50 = tuple(tuple(s15(v) for v in row) for row in d50)
        self.white = white_xyz

    def lab(self, rgb):
        lin = [self.curve(c / 255.0) for c in rgb[:3]]
        return lab_of(apply(self.to_d50, lin))

    def icc(self):
        """A version 2 display profile of this space."""
        tags = []

        def text_desc(s):
            a = s.encode("ascii") + b"\0"
            return b"desc\0\0\0\0" + struct.pack(">I", len(a)) + a + b"\0" * 8 + b"\0\0" + b"\0" + b"\0" * 67

        def xyz(v):
            return b"XYZ \0\0\0\0" + b"".join(struct.pack(">i", round(c * 65536)) for c in v)

        if self.gamma is not None:
            trc = b"curv\0\0\0\0" + struct.pack(">IH", 1, round(self.gamma * 256)) + b"\0\0"
        else:
            n = 1024
            trc = b"curv\0\0\0\0" + struct.pack(">I", n) + b"".join(
                struct.pack(">H", round(self.curve(i / (n - 1)) * 65535)) for i in range(n))
        cols = [tuple(self.to_d50[i][j] for i in range(3)) for j in range(3)]
        tags = [(b"desc", text_desc(self.name)), (b"cprt", b"text\0\0\0\0No copyright, made by a test\0"),
                (b"wtpt", xyz(tuple(v * 1.0 for v in self.white))), (b"rXYZ", xyz(cols[0])), (b"gXYZ", xyz(cols[1])),
                (b"bXYZ", xyz(cols[2])), (b"rTRC", trc), (b"gTRC", trc), (b"bTRC", trc)]
        table = struct.pack(">I", len(tags))
        data = b""
        offset = 128 + 4 + 12 * len(tags)
        for sig, body in tags:
            while (offset + len(data)) % 4:
                data += b"\0"
            table += sig + struct.pack(">II", offset + len(data), len(body))
            data += body
        size = 128 + len(table) + len(data)
        header = struct.pack(">I4sI4s4s4s", size, b"lcms", 0x02100000, b"mntr", b"RGB ", b"XYZ ")
        header += struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 24 + struct.pack(">I", 0)
        header += b"".join(struct.pack(">i", round(c * 65536)) for c in D50) + b"\0" * 4 + b"\0" * 16 + b"\0" * 28
        assert len(header) == 128
        return header + table + data


def grey_icc(gamma, name):
    """A version 2 grey display profile of a pure power curve, D50 white."""
    def xyz(v):
        return b"XYZ \0\0\0\0" + b"".join(struct.pack(">i", round(c * 65536)) for c in v)
    a = name.encode("ascii") + b"\0"
    tags = [(b"desc", b"desc\0\0\0\0" + struct.pack(">I", len(a)) + a + b"\0" * 8 + b"\0\0" + b"\0" + b"\0" * 67),
            (b"cprt", b"text\0\0\0\0No copyright, made by a test\0"), (b"wtpt", xyz(D50)),
            (b"kTRC", b"curv\0\0\0\0" + struct.pack(">IH", 1, round(gamma * 256)) + b"\0\0")]
    table, data = struct.pack(">I", len(tags)), b""
    offset = 128 + 4 + 12 * len(tags)
    for sig, body in tags:
        while (offset + len(data)) % 4:
            data += b"\0"
        table += sig + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = 128 + len(table) + len(data)
    header = struct.pack(">I4sI4s4s4s", size, b"lcms", 0x02100000, b"mntr", b"GRAY", b"XYZ ")
    header += struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 24 + struct.pack(">I", 0)
    header += b"".join(struct.pack(">i", round(c * 65536)) for c in D50) + b"\0" * 48
    return header + table + data


SRGB = RgbSpace("sRGB (test)", ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06)), (0.3127, 0.3290), srgb_curve)
ADOBE_RGB = RgbSpace("Adobe RGB (1998) (test)", ((0.64, 0.33), (0.21, 0.71), (0.15, 0.06)), (0.3127, 0.3290),
                     lambda v: v ** (563 / 256), gamma=563 / 256)
DISPLAY_P3 = RgbSpace("Display P3 (test)", ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060)), (0.3127, 0.3290),
                      srgb_curve)


def lab_of(xyz, white=D50):
    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116
    fx, fy, fz = (f(xyz[i] / white[i]) for i in range(3))
    return (116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz))


def de2000(lab1, lab2):
    L1, a1, b1 = lab1
    L2, a2, b2 = lab2
    cb = (math.hypot(a1, b1) + math.hypot(a2, b2)) / 2
    g = 0.5 * (1 - math.sqrt(cb ** 7 / (cb ** 7 + 25 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360 if c1p else 0.0
    h2p = math.degrees(math.atan2(b2, a2p)) % 360 if c2p else 0.0
    dl, dc = L2 - L1, c2p - c1p
    dh = 0.0
    if c1p * c2p:
        dh = h2p - h1p
        dh = dh - 360 if dh > 180 else dh + 360 if dh < -180 else dh
    dH = 2 * math.sqrt(c1p * c2p) * math.sin(math.radians(dh / 2))
    lb, cbp = (L1 + L2) / 2, (c1p + c2p) / 2
    if c1p * c2p == 0:
        hb = h1p + h2p
    else:
        hb = (h1p + h2p) / 2
        if abs(h1p - h2p) > 180:
            hb += 180 if hb < 180 else -180
    t = (1 - 0.17 * math.cos(math.radians(hb - 30)) + 0.24 * math.cos(math.radians(2 * hb)) +
         0.32 * math.cos(math.radians(3 * hb + 6)) - 0.20 * math.cos(math.radians(4 * hb - 63)))
    dth = 30 * math.exp(-((hb - 275) / 25) ** 2)
    rc = 2 * math.sqrt(cbp ** 7 / (cbp ** 7 + 25 ** 7))
    sl = 1 + 0.015 * (lb - 50) ** 2 / math.sqrt(20 + (lb - 50) ** 2)
    sc = 1 + 0.045 * cbp
    sh = 1 + 0.015 * cbp * t
    rt = -math.sin(math.radians(2 * dth)) * rc
    return math.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dH / sh) ** 2 + rt * (dc / sc) * (dH / sh))


def mean_de(space_a, pixels_a, space_b, pixels_b):
    """The mean CIEDE2000 difference of two lists of pixels, each in its space."""
    cache = {}

    def lab(space, p):
        key = (id(space), p)
        if key not in cache:
            cache[key] = space.lab(p)
        return cache[key]
    total = sum(de2000(lab(space_a, a), lab(space_b, b)) for a, b in zip(pixels_a, pixels_b))
    return total / len(pixels_a)
