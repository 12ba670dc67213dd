#!/usr/bin/python3
"""Small photos as photographers' tools write them, made on the spot into a
folder, for the tests and for scripts/photo-ways: print resolution, grey
with its profile, 16 bits, a turned photo with EXIF sizes and a thumbnail,
metadata where other tools put it, 1-bit transparency, CMYK with a
profile, wide-gamut RGB. Each is small (192x128 or so) and cheap to make.

    import photo_cases
    paths = photo_cases.make(folder)              # every case: name -> path
    paths = photo_cases.make(folder, ["grey16.png"])
    for case in photo_cases.CASES: case.name, case.what

    /usr/bin/python3 tests/render/photo_cases.py FOLDER   # makes them, prints the table

The files are written here byte by byte where Pillow cannot say what is
wanted (16-bit colour PNGs, EXIF with a thumbnail, segments in a chosen
order), and with Pillow elsewhere. ICC profiles are built from their
primaries and tone curves (a matrix/TRC display profile), except the CMYK
one, which is any CMYK profile the machine has (ghostscript ships some),
found at run time.
"""
import collections
import glob
import io
import math
import os
import struct
import sys
import zlib

from PIL import Image

W, H = 192, 128

Case = collections.namedtuple("Case", "name what make")


# ---------------------------------------------------------------- pictures

def scene(w=W, h=H):
    """Grain over gradients, lighter at the top left: no two parts alike,
    and a turn or a flip shows."""
    noise = Image.effect_noise((w, h), 30).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    across = grad.transpose(Image.Transpose.ROTATE_90).resize((w, h))
    r = Image.blend(grad, across, 0.5).point(lambda v: 255 - v)
    return Image.merge("RGB", (r, noise, across.point(lambda v: 255 - v // 2)))


def scene16(channels, w=W, h=H):
    """Rows of 16-bit samples (big-endian, as PNG stores them) whose low
    bytes vary too: a reader that drops them is seen."""
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            base = (x * 65535 // (w - 1), y * 65535 // (h - 1), (x * 7 + y * 13) * 97 % 65536)
            for c in range(channels):
                v = 40000 + (x * 37 + y * 11) % 20000 if c == 3 else base[c % 3]
                row += struct.pack(">H", v)
        rows.append(bytes(row))
    return rows


# ------------------------------------------------------------------- PNG

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, depth, colour_type, rows, before_idat=(), after_idat=()):
    """A PNG from raw rows (filter 0 each), with extra chunks."""
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + b"".join(chunk(k, d) for k, d in before_idat)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + b"".join(chunk(k, d) for k, d in after_idat)
            + chunk(b"IEND", b""))


def png_rgb8(im, before_idat=()):
    rgb = im.convert("RGB").tobytes()
    rows = [rgb[y * im.width * 3:(y + 1) * im.width * 3] for y in range(im.height)]
    return png(im.width, im.height, 8, 2, rows, before_idat)


# ------------------------------------------------------------------ JPEG

def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg(im, **kw):
    b = io.BytesIO()
    im.save(b, "JPEG", **kw)
    return b.getvalue()


def jpeg_markers(data):
    """(offset, marker) of each marker up to the first scan."""
    i, out = 2, []
    while i + 4 <= len(data):
        m = data[i + 1]
        out.append((i, m))
        if m == 0xDA:
            break
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    return out


def insert_after_app0(data, segments):
    at = 2
    if data[2:4] == b"\xff\xe0":
        at = 4 + struct.unpack(">H", data[4:6])[0]
    return data[:at] + b"".join(segments) + data[at:]


def insert_after(data, marker, segments):
    """Segments put right after the first segment with this marker."""
    for at, m in jpeg_markers(data):
        if m == marker:
            end = at + 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
            return data[:end] + b"".join(segments) + data[end:]
    raise ValueError("no marker %02X" % marker)


# ------------------------------------------------------------------ EXIF

TIFF_TYPES = {"SHORT": (3, 2, "H"), "LONG": (4, 4, "I"), "RATIONAL": (5, 8, "II"), "ASCII": (2, 1, None)}


def tiff_ifds(ifds):
    """A little-endian TIFF block from a list of IFDs, each a list of
    (tag, type, value); a value "IFD:n" is the offset of IFD n, "BLOB:n"
    the offset of blob n given as ("BLOB", bytes) entries after the IFDs.
    IFD 1 (when there) is chained from IFD 0 as the thumbnail's IFD."""
    blobs = []
    for ifd in ifds:
        for tag, typ, value in ifd:
            if typ == "BLOB":
                blobs.append(value)
    # Lay out: header, the IFDs one after another with their data, blobs.
    offsets, pos = [], 8
    for ifd in ifds:
        offsets.append(pos)
        size = 2 + 12 * len(ifd) + 4
        for tag, typ, value in ifd:
            n = len(value) + 1 if typ == "ASCII" else (8 if typ == "RATIONAL" else 0)
            if n > 4:
                size += n + (n & 1)
        pos += size
    blob_at, blob_pos = [], pos
    for b in blobs:
        blob_at.append(blob_pos)
        blob_pos += len(b)
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    blob_index = 0
    for i, ifd in enumerate(ifds):
        assert len(out) == offsets[i]
        entries = sorted(ifd, key=lambda e: e[0])
        data_pos = offsets[i] + 2 + 12 * len(entries) + 4
        head, tail = bytearray(struct.pack("<H", len(entries))), bytearray()
        for tag, typ, value in entries:
            if typ == "BLOB":
                typ, value = "LONG", blob_at[blob_index]
                blob_index += 1
            if isinstance(value, str) and value.startswith("IFD:"):
                value = offsets[int(value[4:])]
            code, unit, fmt = TIFF_TYPES[typ]
            if typ == "ASCII":
                raw = value.encode() + b"\0"
                count = len(raw)
            elif typ == "RATIONAL":
                raw, count = struct.pack("<II", *value), 1
            else:
                raw, count = struct.pack("<" + fmt, value), 1
            if len(raw) <= 4:
                head += struct.pack("<HHI", tag, code, count) + raw.ljust(4, b"\0")
            else:
                head += struct.pack("<HHII", tag, code, count, data_pos + len(tail))
                tail += raw + (b"\0" if len(raw) & 1 else b"")
        next_ifd = offsets[1] if i == 0 and len(ifds) > 1 else 0
        head += struct.pack("<I", next_ifd)
        out += head + tail
    for b in blobs:
        out += b
    return bytes(out)


def exif_block(orientation=1, dimensions=None, thumbnail=None, resolution=None, camera="Lakeside Camera"):
    """An EXIF block ("Exif\\0\\0" + TIFF): orientation, the camera's name,
    X/YResolution, PixelX/YDimension in the EXIF IFD, a JPEG thumbnail in
    IFD 1."""
    ifd0 = [(0x0112, "SHORT", orientation), (0x010F, "ASCII", camera)]
    if resolution:
        ifd0 += [(0x011A, "RATIONAL", (resolution, 1)), (0x011B, "RATIONAL", (resolution, 1)),
                 (0x0128, "SHORT", 2)]
    ifds = [ifd0]
    if dimensions:
        ifd0.append((0x8769, "LONG", "IFD:%d" % len(ifds)))
        ifds.append([(0x9000, "ASCII", "0232"), (0xA002, "LONG", dimensions[0]), (0xA003, "LONG", dimensions[1])])
    if thumbnail:
        # IFD 1 must be the second in the chain: move the EXIF IFD after it.
        thumb = [(0x0103, "SHORT", 6), (0x0201, "BLOB", thumbnail), (0x0202, "LONG", len(thumbnail))]
        if dimensions:
            exif_ifd = ifds.pop()
            ifd0[-1] = (0x8769, "LONG", "IFD:2")
            ifds += [thumb, exif_ifd]
        else:
            ifds.append(thumb)
    return b"Exif\0\0" + tiff_ifds(ifds)


# ------------------------------------------------------------------- ICC

D50 = (0.9642, 1.0, 0.8249)
BRADFORD = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def mat_vec(a, v):
    return [sum(a[i][k] * v[k] for k in range(3)) for i in range(3)]


def mat_inv(m):
    a, b, c = m[0]
    d, e, f = m[1]
    g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]


def xy_to_xyz(x, y):
    return [x / y, 1.0, (1 - x - y) / y]


def colorants_d50(primaries, white):
    """The red, green and blue colorants (XYZ, adapted to D50 by Bradford)
    of an RGB space given by its xy primaries and white."""
    p = [xy_to_xyz(*xy) for xy in primaries]
    m = [[p[j][i] for j in range(3)] for i in range(3)]
    s = mat_vec(mat_inv(m), xy_to_xyz(*white))
    rgb_to_xyz = [[m[i][j] * s[j] for j in range(3)] for i in range(3)]
    src, dst = mat_vec(BRADFORD, xy_to_xyz(*white)), mat_vec(BRADFORD, D50)
    scale = [[dst[i] / src[i] if i == j else 0 for j in range(3)] for i in range(3)]
    adapt = mat_mul(mat_inv(BRADFORD), mat_mul(scale, BRADFORD))
    to_d50 = mat_mul(adapt, rgb_to_xyz)
    return [[to_d50[i][j] for i in range(3)] for j in range(3)]


def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def xyz_tag(xyz):
    return b"XYZ \0\0\0\0" + b"".join(s15(v) for v in xyz)


def text_tag(text):
    return b"text\0\0\0\0" + text.encode() + b"\0"


def desc_tag(text):
    raw = text.encode() + b"\0"
    return (b"desc\0\0\0\0" + struct.pack(">I", len(raw)) + raw + b"\0" * 4 + b"\0" * 4
            + b"\0" * 3 + b"\0" * 67)


def gamma_curve(gamma):
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, int(round(gamma * 256))) + b"\0\0"


def srgb_curve():
    values = []
    for i in range(1024):
        v = i / 1023
        lin = v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
        values.append(int(round(lin * 65535)))
    return b"curv\0\0\0\0" + struct.pack(">I", len(values)) + struct.pack(">%dH" % len(values), *values)


def icc_profile(space, description, tags):
    """An ICC v2.1 display profile: header, tag table, tags (4-byte aligned)."""
    tags = [(b"desc", desc_tag(description)), (b"cprt", text_tag("No copyright, made for tests")),
            (b"wtpt", xyz_tag(D50))] + tags
    table_size = 4 + 12 * len(tags)
    pos = 128 + table_size
    table, body = bytearray(struct.pack(">I", len(tags))), bytearray()
    for sig, data in tags:
        table += sig + struct.pack(">II", pos + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    size = 128 + table_size + len(body)
    header = (struct.pack(">I", size) + b"\0\0\0\0" + struct.pack(">I", 0x02100000) + b"mntr" + space
              + b"XYZ " + struct.pack(">6H", 2026, 1, 1, 0, 0, 0) + b"acsp" + b"\0" * 24
              + struct.pack(">I", 0) + b"".join(s15(v) for v in D50) + b"\0" * 4 + b"\0" * 16 + b"\0" * 28)
    assert len(header) == 128
    return bytes(header + table + body)


def rgb_profile(description, primaries, white, curve):
    r, g, b = colorants_d50(primaries, white)
    return icc_profile(b"RGB ", description, [(b"rXYZ", xyz_tag(r)), (b"gXYZ", xyz_tag(g)), (b"bXYZ", xyz_tag(b)),
                                              (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)])


D65_XY = (0.3127, 0.3290)
ADOBE_RGB = rgb_profile("Adobe RGB (1998) compatible", ((0.64, 0.33), (0.21, 0.71), (0.15, 0.06)), D65_XY,
                        gamma_curve(563 / 256))
DISPLAY_P3 = rgb_profile("Display P3 compatible", ((0.680, 0.320), (0.265, 0.690), (0.150, 0.060)), D65_XY,
                         srgb_curve())
SRGB = rgb_profile("sRGB compatible", ((0.64, 0.33), (0.30, 0.60), (0.15, 0.06)), D65_XY, srgb_curve())
GREY = icc_profile(b"GRAY", "sGray (sRGB tone curve, D50)", [(b"kTRC", srgb_curve())])


def cmyk_profile():
    """A CMYK output profile the machine has (ghostscript's, where it is
    installed): (path, bytes), or None."""
    found = []
    for path in sorted(glob.glob("/usr/share/color/icc/**/*.ic[cm]", recursive=True)):
        try:
            with open(path, "rb") as f:
                head = f.read(24)
        except OSError:
            continue
        if len(head) == 24 and head[16:20] == b"CMYK":
            found.append(path)
    if not found:
        return None
    # ghostscript's default CMYK profile where it is there, else the first.
    path = next((p for p in found if os.path.basename(p) == "default_cmyk.icc"), found[0])
    with open(path, "rb") as f:
        return path, f.read()


# ----------------------------------------------------------------- cases

def make_dpi_png():
    phys = struct.pack(">IIB", 11811, 11811, 1)         # 300 dpi in pixels per metre
    chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
    return png_rgb8(scene(), [(b"sRGB", b"\0"), (b"gAMA", struct.pack(">I", 45455)), (b"cHRM", chrm),
                              (b"pHYs", phys)])


def make_dpi_jpeg():
    return jpeg(scene(), quality=90, dpi=(300, 300), exif=exif_block(resolution=300))


def make_grey_jpeg():
    return jpeg(scene().convert("L"), quality=90, icc_profile=GREY)


def make_png16(colour_type, channels):
    return png(W, H, 16, colour_type, scene16(channels))


def make_turned():
    # Stored on its side (192x128, whole MCUs); upright it is 128x192. The
    # EXIF sizes and the thumbnail are those of the stored picture.
    im = scene()
    thumb = jpeg(im.resize((96, 64)), quality=80)
    exif = exif_block(orientation=6, dimensions=(W, H), thumbnail=thumb)
    return jpeg(im, quality=90, subsampling=2, exif=exif)


def make_raw_profile_png():
    # As ImageMagick writes it: a zTXt chunk "Raw profile type exif" whose
    # text is "\nexif\n", the length right-aligned in 8 places, and the
    # block in hex, 72 digits a line.
    exif = exif_block(orientation=3)
    digits = exif.hex()
    text = "\nexif\n%8d\n" % len(exif) + "".join(digits[i:i + 72] + "\n" for i in range(0, len(digits), 72))
    ztxt = b"Raw profile type exif\0\0" + zlib.compress(text.encode())
    return png_rgb8(scene(), [(b"zTXt", ztxt)])


def iptc(dataset, text):
    """A Photoshop APP13 payload: one IPTC record 2 dataset in an 8BIM
    resource 0x0404 (its size even-padded, as Photoshop writes it)."""
    data = b"\x1c\x02" + bytes([dataset]) + struct.pack(">H", len(text)) + text
    return (b"Photoshop 3.0\x008BIM\x04\x04\x00\x00" + struct.pack(">I", len(data)) + data
            + b"\0" * (len(data) & 1))


IPTC_A = iptc(0x74, b"Ana Photographer")      # copyright notice
IPTC_B = iptc(0x78, b"Lake at dawn")          # caption
XMP_NS = b"http://ns.adobe.com/xap/1.0/\0"
XMP = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:creator="Ana Photographer"/>'
       b'</rdf:RDF></x:xmpmeta>')


def make_two_app13():
    return insert_after_app0(jpeg(scene(), quality=90), [segment(0xED, IPTC_A), segment(0xED, IPTC_B)])


def make_icc_after_sof():
    icc = segment(0xE2, b"ICC_PROFILE\0\x01\x01" + SRGB)
    return insert_after(jpeg(scene(), quality=90), 0xC0, [icc])


def make_xmp_after_junk():
    # Three stray bytes between the JFIF segment and the XMP: readers skip
    # them (libjpeg warns of "extraneous bytes before marker").
    return insert_after_app0(jpeg(scene(), quality=90), [b"\0\0\0", segment(0xE1, XMP_NS + XMP)])


def make_bilevel_trns():
    # 1-bit grey; tRNS says 0x00FF, which masked to one bit is 1: white is
    # transparent. Stripes of white and black, eight pixels a byte.
    rows = [bytes(0xF0 if (y // 8) % 2 else 0x3C for _ in range(W // 8)) for y in range(H)]
    return png(W, H, 1, 0, rows, [(b"tRNS", struct.pack(">H", 0x00FF))])


def make_cmyk():
    found = cmyk_profile()
    if found is None:
        raise RuntimeError("no CMYK ICC profile on this machine (ghostscript's are in /usr/share/color/icc)")
    return jpeg(scene().convert("CMYK"), quality=90, icc_profile=found[1])


def make_wide(profile):
    return lambda: jpeg(scene(), quality=90, icc_profile=profile)


CASES = [
    Case("dpi300-png.png", "300 dpi PNG (pHYs), with sRGB, gAMA and cHRM chunks", make_dpi_png),
    Case("dpi300-jpeg.jpg", "300 dpi JPEG: JFIF density 300x300 dpi, EXIF X/YResolution 300 inches", make_dpi_jpeg),
    Case("grey-sgray.jpg", "grey JPEG with a grey ICC profile (sRGB tone curve)", make_grey_jpeg),
    Case("rgb16.png", "16-bit RGB PNG, low bytes varying", lambda: make_png16(2, 3)),
    Case("rgba16.png", "16-bit RGBA PNG, alpha 40000..59999", lambda: make_png16(6, 4)),
    Case("grey16.png", "16-bit grey PNG", lambda: make_png16(0, 1)),
    Case("turned.jpg", "JPEG on its side (orientation 6), EXIF PixelX/YDimension 192x128 and a 96x64 thumbnail",
         make_turned),
    Case("raw-profile-exif.png", "PNG with ImageMagick's zTXt \"Raw profile type exif\" (orientation 3)",
         make_raw_profile_png),
    Case("two-app13.jpg", "JPEG with two APP13 (Photoshop IPTC) segments", make_two_app13),
    Case("icc-after-sof.jpg", "JPEG whose ICC profile (APP2) stands after SOF0", make_icc_after_sof),
    Case("xmp-after-junk.jpg", "JPEG with three junk bytes before its XMP segment", make_xmp_after_junk),
    Case("bilevel-trns.png", "1-bit grey PNG with tRNS 0x00FF (white transparent)", make_bilevel_trns),
    Case("cmyk-profile.jpg", "CMYK JPEG (Adobe APP14) with a CMYK ICC profile of the machine's", make_cmyk),
    Case("adobe-rgb.jpg", "JPEG with an Adobe RGB (1998) compatible profile", make_wide(ADOBE_RGB)),
    Case("display-p3.jpg", "JPEG with a Display P3 compatible profile", make_wide(DISPLAY_P3)),
]

BY_NAME = {c.name: c for c in CASES}


def make(folder, names=None):
    """Writes the cases (all, or those named) into folder: name -> path."""
    os.makedirs(folder, exist_ok=True)
    out = {}
    for name in names or [c.name for c in CASES]:
        path = os.path.join(folder, name)
        data = BY_NAME[name].make()
        with open(path, "wb") as f:
            f.write(data)
        out[name] = path
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        print("usage: photo_cases.py FOLDER   (makes the photos there and lists them)", file=sys.stderr)
        sys.exit(2)
    for name, path in make(sys.argv[1]).items():
        print("%-22s %7d bytes  %s" % (name, os.path.getsize(path), BY_NAME[name].what))
