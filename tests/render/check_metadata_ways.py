#!/usr/bin/python3
"""Every kind of metadata a photo carries comes out of every way out of
addtext-render, in order, as is true of the file written: the full JPEG
way, the kept blocks, the splice and PNG, one photo and a batch. A table of
photos (every APPn kind with a comment and an MPF index; one on its side;
a CMYK photo with its profile; a PNG with iCCP, eXIf and XMP) against a
table of ways, each with the list of segments or chunks it must write. The
segments are read here by a walk of our own, not by the program's. Run by
CTest; argument: the build's bin folder. The photos are made with Pillow.
"""
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageCms

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, "--text", "Meta", "--size", "16", *args], cwd=folder,
                          capture_output=True, text=True, timeout=120)


XMP_NS = b"http://ns.adobe.com/xap/1.0/\0"


def kind_of(marker, payload):
    if marker == 0xE0 and payload.startswith(b"JFIF\0"):
        return "JFIF"
    if marker == 0xE1 and payload.startswith(b"Exif\0\0"):
        return "EXIF"
    if marker == 0xE1 and payload.startswith(XMP_NS):
        return "XMP"
    if marker == 0xE2 and payload.startswith(b"ICC_PROFILE\0"):
        return "ICC%d/%d" % (payload[12], payload[13])
    if marker == 0xE2 and payload.startswith(b"MPF\0"):
        return "MPF"
    if marker == 0xED and payload.startswith(b"Photoshop 3.0\0"):
        return "IPTC"
    if marker == 0xFE:
        return "COM"
    return "APP%d" % (marker - 0xE0)


def jpeg_segments(data):
    """The APPn and COM segments before the first scan: (kind, payload)."""
    assert data[:2] == b"\xff\xd8", "not a JPEG"
    i, out = 2, []
    while i + 4 <= len(data):
        assert data[i] == 0xFF, "no marker at %d" % i
        m = data[i + 1]
        if m == 0xFF:
            i += 1
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        payload = data[i + 4:i + 2 + length]
        if m == 0xDA:
            break
        if 0xE0 <= m <= 0xEF or m == 0xFE:
            out.append((kind_of(m, payload), payload))
        i += 2 + length
    return out


def png_chunks(data):
    """The chunks before the first IDAT but IHDR: (type, data)."""
    i, out = 8, []
    while i + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind == b"IDAT":
            break
        if kind != b"IHDR":
            out.append((kind.decode(), data[i + 8:i + 8 + length]))
        i += 12 + length
    return out


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def insert_after_app0(jpeg, segments):
    at = 2
    if jpeg[2:4] == b"\xff\xe0":
        at = 4 + struct.unpack(">H", jpeg[4:6])[0]
    return jpeg[:at] + b"".join(segment(m, p) for m, p in segments) + jpeg[at:]


def scene(w, h):
    noise = Image.effect_noise((w, h), 40).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    return Image.merge("RGB", (grad, noise, grad.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))


def exif_with(orientation):
    e = Image.Exif()
    e[0x0112] = orientation
    e[0x010F] = "Lakeside Camera"
    return e.tobytes()


def xmp_with(orientation):
    return (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            b'<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"'
            b' tiff:Orientation="%d" dc:creator="Ana Photographer"/></rdf:RDF></x:xmpmeta>' % orientation)


IPTC = b"Photoshop 3.0\x008BIM\x04\x04\x00\x00\x00\x00\x00\x0c\x1c\x02\x74\x00\x06Ana Ph\x00\x00"
SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
# A profile of two APP2 chunks: the sRGB profile's header and tags, padded.
BIG_RGB = SRGB + b"\0" * 70000
CMYK_PROFILE = bytearray(SRGB)
CMYK_PROFILE[16:20] = b"CMYK"
CMYK_PROFILE = bytes(CMYK_PROFILE)


def jpeg(im, **kw):
    b = io.BytesIO()
    im.save(b, "JPEG", **kw)
    return b.getvalue()


def make_photos(folder):
    """name -> bytes."""
    photos = {}
    every = jpeg(scene(192, 128), quality=90, exif=exif_with(1), icc_profile=BIG_RGB)
    kinds = [(0xE1, XMP_NS + xmp_with(1)), (0xED, IPTC), (0xFE, b"a photographer's comment"),
             (0xE2, b"MPF\0II*\0\x08\0\0\0\0\0\0\0"), (0xE5, b"a maker's own block")]
    photos["every.jpg"] = insert_after_app0(every, kinds)
    # The same kinds on a progressive photo: its blocks are all written
    # again (not spliced), with --keep-blocks and by default.
    every = jpeg(scene(192, 128), quality=90, progressive=True, exif=exif_with(1), icc_profile=BIG_RGB)
    photos["every-progressive.jpg"] = insert_after_app0(every, kinds)
    # On its side, 192x128 stored (a whole number of 16x16 MCUs): turned in
    # its blocks by --keep-blocks.
    turned = jpeg(scene(192, 128), quality=90, subsampling=2, exif=exif_with(6))
    photos["turned.jpg"] = insert_after_app0(turned, [(0xE1, XMP_NS + xmp_with(6)), (0xFE, b"on its side")])
    photos["cmyk.jpg"] = jpeg(scene(96, 64).convert("CMYK"), quality=90, icc_profile=CMYK_PROFILE,
                              exif=exif_with(1))
    b = io.BytesIO()
    scene(96, 64).save(b, "PNG", icc_profile=SRGB, exif=exif_with(8))
    png = b.getvalue()
    xmp = b"XML:com.adobe.xmp\0\0\0\0\0" + xmp_with(8)
    itxt = struct.pack(">I", len(xmp)) + b"iTXt" + xmp + struct.pack(">I", zlib.crc32(b"iTXt" + xmp))
    photos["camera.png"] = png[:-12] + itxt + png[-12:]
    for name, data in photos.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return photos


def orientation_of_exif(payload):
    tiff = payload[6:] if payload.startswith(b"Exif\0\0") else payload
    e = Image.Exif()
    e.load(b"Exif\0\0" + tiff)
    return e.get(0x0112)


def orientation_of_xmp(packet):
    m = re.search(rb'tiff:Orientation="(\d)"', packet)
    return int(m.group(1)) if m else None


def jpeg_in(photo):
    """The photo's own segments with the orientation each says reset to 1,
    as a way that keeps them writes them."""
    out = []
    for kind, payload in jpeg_segments(photo):
        if kind == "EXIF" and orientation_of_exif(payload) != 1:
            payload = None  # compared by its orientation below
        if kind == "XMP":
            payload = payload.replace(b'tiff:Orientation="6"', b'tiff:Orientation="1"')
        out.append((kind, payload))
    return out


def expected(photo_name, photo, way):
    """The list of (kind, payload or None) the way writes; None: compared
    by what it says (the orientation), not byte for byte."""
    if photo_name.endswith(".png"):
        if way == "png":
            return [("iCCP", None), ("eXIf", None), ("iTXt", None)]
        return [("JFIF", None), ("EXIF", None), ("ICC1/1", None), ("XMP", None)]
    kept = [(k, p) for k, p in jpeg_in(photo)]
    # A CMYK photo cannot keep its blocks; by default a photo on its side
    # is decoded, turned and encoded anew, and a progressive one keeps its
    # blocks, all written again.
    if (way == "keep" and photo_name != "cmyk.jpg") or (
            way == "splice" and photo_name in ("every.jpg", "every-progressive.jpg")):
        # Every segment in the photo's order; MPF left out (the file holds
        # one picture).
        return [(k, p) for k, p in kept if k != "MPF"]
    own = [(k, p) for k, p in kept]
    icc = [(k, p) for k, p in own if k.startswith("ICC")]
    if photo_name == "cmyk.jpg":
        icc = []  # a CMYK profile does not describe the RGB written
    pick = lambda kind: [(k, p) for k, p in own if k == kind][:1]
    if way == "png":
        chunks = []
        if icc:
            chunks.append(("iCCP", None))
        chunks.append(("eXIf", None))
        if pick("XMP"):
            chunks.append(("iTXt", None))
        if pick("IPTC"):
            chunks.append(("zTXt", None))  # the Photoshop resources as a raw profile
        return chunks
    # Encoded anew: its own JFIF header, then the photo's EXIF, profile,
    # XMP, APP13 and comment segments in the photo's order; the other APPn
    # describe the photo's own coding.
    out = [("JFIF", None)]
    for k, p in own:
        if k.startswith("ICC"):
            if k.startswith("ICC1/"):
                out += icc
        elif k in ("EXIF", "XMP", "IPTC", "COM") and (k in ("IPTC", "COM") or (k, p) not in out):
            out.append((k, p))
    return out


# The profile each photo's RGB outputs carry.
PROFILES = {"every.jpg": BIG_RGB, "every-progressive.jpg": BIG_RGB, "camera.png": SRGB}


def compare(tag, got, want, photo_name):
    check([k for k, _ in got] == [k for k, _ in want],
          "%s: segments %s, want %s" % (tag, [k for k, _ in got], [k for k, _ in want]))
    for (k, g), (_, w) in zip(got, want):
        if w is not None and k != "JFIF":
            check(g == w, "%s: the %s segment is not the photo's own" % (tag, k))
        if k in ("EXIF", "eXIf"):
            check(orientation_of_exif(g) == 1, "%s: EXIF orientation %r, want 1" % (tag, orientation_of_exif(g)))
        if k in ("XMP", "iTXt") and orientation_of_xmp(g) is not None:
            check(orientation_of_xmp(g) == 1, "%s: XMP orientation %r, want 1" % (tag, orientation_of_xmp(g)))
        if k == "iCCP":
            name_end = g.index(b"\0")
            check(zlib.decompress(g[name_end + 2:]) == PROFILES.get(photo_name), "%s: the profile is not the photo's" % tag)


# The ways out: their name, the arguments, and the output's extension.
WAYS = [
    ("full", ["--reencode"], "jpg"),
    ("keep", ["--keep-blocks"], "jpg"),
    ("splice", [], "jpg"),
    ("png", [], "png"),
]


def check_ways(folder):
    photos = make_photos(folder)
    os.mkdir(os.path.join(folder, "in"))
    for name, data in photos.items():
        with open(os.path.join(folder, "in", name), "wb") as f:
            f.write(data)
    rows = []
    for way, args, ext in WAYS:
        # One photo at a time, then all of them as a batch.
        outputs = {}
        for name in photos:
            out = "%s-%s.%s" % (os.path.splitext(name)[0], way, ext)
            r = run(folder, "--photo", name, *args, "--out", out)
            check(r.returncode == 0, "%s %s: exit %d, %r" % (name, way, r.returncode, r.stderr))
            outputs[(name, "one photo")] = out
        batch = "batch-" + way
        r = run(folder, "--photo", "in", *args, "--format", ext, "--out-dir", batch)
        check(r.returncode == 0, "batch %s: exit %d, %r" % (way, r.returncode, r.stderr))
        for name in photos:
            outputs[(name, "batch")] = os.path.join(batch, os.path.splitext(name)[0] + "." + ext)
        for (name, how), out in sorted(outputs.items()):
            tag = "%s -> %s (%s)" % (name, way, how)
            path = os.path.join(folder, out)
            if not os.path.exists(path):
                check(False, "%s: nothing written" % tag)
                continue
            data = open(path, "rb").read()
            got = png_chunks(data) if ext == "png" else jpeg_segments(data)
            # The PNG photo to JPEG has its own kinds: EXIF, ICC, XMP.
            want = expected(name, photos[name], "png" if ext == "png" else way)
            compare(tag, got, want, name)
            try:
                Image.open(path).load()
            except Exception as e:
                check(False, "%s: the file written does not read: %s" % (tag, e))
            rows.append((name, way, how, " ".join(k for k, _ in got)))
    print("what each way wrote:")
    for row in rows:
        print("  %-21s %-7s %-10s %s" % row)


with tempfile.TemporaryDirectory(prefix="vat-meta-ways-") as folder:
    check_ways(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
