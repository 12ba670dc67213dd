#!/usr/bin/python3
"""A photo prints at the same size after every way out of addtext-render,
and its EXIF block describes the picture written: the full JPEG way, the
kept blocks, the splice and PNG, one photo and a batch. A table of photos
(a 300 dpi PNG with its gamma, chromaticities and sRGB chunks; a PNG in
dots per centimetre; a 300 dpi JFIF JPEG; a 72 dpi JFIF header with a
300 dpi EXIF block, baseline and progressive; a JFIF header in dots per centimetre; photos on their
side with EXIF pixel sizes and a thumbnail, one whose thumbnail cannot be
turned without loss, one whose sizes are not the picture's) against the
ways, each output read back by Pillow and exiftool. Run by CTest; argument:
the build's bin folder.
"""
import base64
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageChops, ImageStat

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, "--text", "Print", "--size", "14", *args], cwd=folder,
                          capture_output=True, text=True, timeout=120)


SHORT, LONG, RATIONAL = 3, 4, 5


def tiff_block(big, ifd0, exif=(), thumbnail=None):
    """A TIFF block: IFD0's entries, an Exif IFD's and an IFD1 with a JPEG
    thumbnail, each entry (tag, type, value), a RATIONAL as (num, den)."""
    e = ">" if big else "<"
    ifd0 = sorted(ifd0 + ([(0x8769, LONG, 0)] if exif else []))
    exif = sorted(exif)
    ifd1 = [(0x0103, SHORT, 6), (0x0201, LONG, 0), (0x0202, LONG, len(thumbnail or b""))] if thumbnail else []
    size = lambda entries: 2 + 12 * len(entries) + 4
    ifd0_at = 8
    exif_at = ifd0_at + size(ifd0)
    ifd1_at = exif_at + (size(exif) if exif else 0)
    data_at = ifd1_at + (size(ifd1) if ifd1 else 0)
    rationals = sum(1 for entries in (ifd0, exif) for t in entries if t[1] == RATIONAL)
    thumb_at = data_at + 8 * rationals
    data = bytearray()

    def directory(entries, next_at):
        out = struct.pack(e + "H", len(entries))
        for tag, kind, value in entries:
            if tag == 0x8769:
                value = exif_at
            if tag == 0x0201:
                value = thumb_at
            if kind == RATIONAL:
                out += struct.pack(e + "HHII", tag, kind, 1, data_at + len(data))
                data.extend(struct.pack(e + "II", *value))
            elif kind == SHORT:
                out += struct.pack(e + "HHIHH", tag, kind, 1, value, 0)
            else:
                out += struct.pack(e + "HHII", tag, kind, 1, value)
        return out + struct.pack(e + "I", next_at)

    body = directory(ifd0, ifd1_at if ifd1 else 0)
    if exif:
        body += directory(exif, 0)
    if ifd1:
        body += directory(ifd1, 0)
    head = (b"MM\0*" if big else b"II*\0") + struct.pack(e + "I", ifd0_at)
    return head + body + bytes(data) + (thumbnail or b"")


def resolution(x, y, unit):
    return [(0x011A, RATIONAL, x), (0x011B, RATIONAL, y), (0x0128, SHORT, unit)]


def thumbnail(w, h):
    """A small sideways picture whose corners tell its turn apart."""
    im = Image.new("RGB", (w, h), (128, 128, 128))
    im.paste((220, 30, 30), (0, 0, w // 3, h // 3))
    im.paste((30, 30, 220), (w - w // 4, h - h // 2, w, h))
    b = io.BytesIO()
    im.save(b, "JPEG", quality=90, subsampling=2)
    return b.getvalue()


def scene(w, h):
    noise = Image.effect_noise((w, h), 40).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    return Image.merge("RGB", (grad, noise, grad.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))


def jpeg(im, **kw):
    b = io.BytesIO()
    im.save(b, "JPEG", quality=90, subsampling=2, **kw)
    return b.getvalue()


def with_jfif_density(data, units, x, y):
    """A JPEG from Pillow (its JFIF header first) with the header's units and densities set."""
    assert data[2:4] == b"\xff\xe0" and data[6:11] == b"JFIF\0"
    return data[:13] + struct.pack(">BHH", units, x, y) + data[18:]


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(im, chunks, **kw):
    """A PNG from Pillow with `chunks` (type, data) after IHDR."""
    b = io.BytesIO()
    im.save(b, "PNG", **kw)
    data = b.getvalue()
    return data[:33] + b"".join(chunk(k, v) for k, v in chunks) + data[33:]


def png_chunks(data):
    i, out = 8, []
    while i + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        out.append((kind, data[i + 8:i + 8 + length]))
        i += 12 + length
    return out


GAMA = struct.pack(">I", 45455)
CHRM = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
SRGB = b"\0"
TURN = {5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_270, 8: Image.Transpose.ROTATE_90}

# Each photo: its bytes, and what every output must say. print: the
# upright picture's printed size in inches across and down; jfif: the
# JPEG outputs' JFIF units and densities; phys: the PNG outputs' pHYs;
# exif: the EXIF block's X/YResolution and unit (None: it states none);
# pixels: its PixelX/YDimension; thumb: the thumbnail's size (None: none),
# turned from the photo's with its orientation; note: what stderr says.
THUMB = thumbnail(64, 48)    # a whole number of its 16x16 blocks: turned without loss
ODD_THUMB = thumbnail(60, 44)  # not: left out
CASES = {
    "png-300dpi.png": dict(
        data=png(scene(150, 90), [(b"gAMA", GAMA), (b"cHRM", CHRM), (b"sRGB", SRGB)], dpi=(300, 300)),
        print=(0.5, 0.3), jfif=(1, 300, 300), phys=(11811, 11811, 1), exif=None, colour=True),
    "png-dpcm.png": dict(
        # pHYs is PNG's own statement: it wins over a stale EXIF one.
        data=png(scene(118, 59), [(b"pHYs", struct.pack(">IIB", 11800, 5900, 1))],
                 exif=b"Exif\0\0" + tiff_block(False, resolution((72, 1), (72, 1), 2))),
        print=(1 / 2.54, 1 / 2.54), jfif=(2, 118, 59), phys=(11800, 5900, 1), exif=(118, 59, 3)),
    "jfif-300dpi.jpg": dict(
        data=jpeg(scene(192, 128), dpi=(300, 300)),
        print=(0.64, 128 / 300), jfif=(1, 300, 300), phys=(11811, 11811, 1), exif=None),
    "jfif72-exif300.jpg": dict(
        data=jpeg(scene(192, 128), dpi=(72, 72), exif=b"Exif\0\0" + tiff_block(True, resolution((300, 1), (300, 1), 2))),
        print=(0.64, 128 / 300), jfif=(1, 300, 300), phys=(11811, 11811, 1), exif=(300, 300, 2)),
    # Its blocks all written again with --keep-blocks: the library writes
    # the JFIF header.
    "progressive-jfif72-exif300.jpg": dict(
        data=jpeg(scene(192, 128), dpi=(72, 72), progressive=True,
                  exif=b"Exif\0\0" + tiff_block(False, resolution((300, 1), (300, 1), 2))),
        print=(0.64, 128 / 300), jfif=(1, 300, 300), phys=(11811, 11811, 1), exif=(300, 300, 2)),
    "jfif-dpcm.jpg": dict(
        data=with_jfif_density(jpeg(scene(236, 118)), 2, 118, 59),
        print=(2 / 2.54, 2 / 2.54), jfif=(2, 118, 59), phys=(11800, 5900, 1), exif=None),
    # On its side (orientation 6), 192x128 stored, 300 dpi across and
    # 150 down as stored: upright, 128 across at 150 dpi, 192 down at 300.
    "turned6.jpg": dict(
        data=jpeg(scene(192, 128), exif=b"Exif\0\0" + tiff_block(
            True, [(0x0112, SHORT, 6)] + resolution((300, 1), (150, 1), 2),
            [(0xA002, SHORT, 192), (0xA003, SHORT, 128)], THUMB)),
        print=(128 / 150, 192 / 300), jfif=(1, 150, 300), phys=(5906, 11811, 1), exif=(150, 300, 2),
        pixels=(128, 192), thumb=((48, 64), THUMB, 6), size=(128, 192)),
    "turned8-odd-thumbnail.jpg": dict(
        data=jpeg(scene(192, 128), exif=b"Exif\0\0" + tiff_block(
            False, [(0x0112, SHORT, 8)] + resolution((118, 1), (59, 1), 3),
            [(0xA002, LONG, 192), (0xA003, LONG, 128)], ODD_THUMB)),
        print=(128 / 59 / 2.54, 192 / 118 / 2.54), jfif=(2, 59, 118), phys=(5900, 11800, 1), exif=(59, 118, 3),
        pixels=(128, 192), thumb=None, size=(128, 192), note="the EXIF thumbnail is left out"),
    # Transposed (orientation 5), with the sizes of the camera's picture,
    # not this one's: they are left as they are.
    "turned5-resized.jpg": dict(
        data=jpeg(scene(192, 128), exif=b"Exif\0\0" + tiff_block(
            False, [(0x0112, SHORT, 5)] + resolution((300, 1), (300, 1), 2),
            [(0xA002, LONG, 4032), (0xA003, LONG, 3024)], THUMB)),
        print=(128 / 300, 0.64), jfif=(1, 300, 300), phys=(11811, 11811, 1), exif=(300, 300, 2),
        pixels=(4032, 3024), thumb=((48, 64), THUMB, 5), size=(128, 192)),
}

# The ways out: their name, the arguments, and the output's extension.
WAYS = [
    ("full", ["--reencode"], "jpg"),
    ("keep", ["--keep-blocks"], "jpg"),
    ("splice", [], "jpg"),
    ("png", [], "png"),
]


def exiftool(paths):
    r = subprocess.run(["exiftool", "-j", "-G1", "-a", "-n", "-b", *paths], capture_output=True, text=True)
    return {os.path.abspath(t["SourceFile"]): t for t in json.loads(r.stdout)}


def thumbnail_of(tags):
    v = tags.get("IFD1:ThumbnailImage")
    if not isinstance(v, str) or not v.startswith("base64:"):
        return None
    return Image.open(io.BytesIO(base64.b64decode(v[7:]))).convert("RGB")


def inspect(tag, name, path, tags, stderr, ext, table):
    case = CASES[name]
    im = Image.open(path)
    im.load()
    size = case.get("size", Image.open(io.BytesIO(case["data"])).size)
    check(im.size == size, "%s: %s, want %s" % (tag, im.size, size))
    if ext == "jpg":
        jfif = (tags.get("JFIF:ResolutionUnit"), tags.get("JFIF:XResolution"), tags.get("JFIF:YResolution"))
        check(jfif == case["jfif"], "%s: JFIF units and density %s, want %s" % (tag, jfif, case["jfif"]))
        per_inch = {1: 1, 2: 2.54}.get(jfif[0])
        dpi = (jfif[1] * per_inch, jfif[2] * per_inch) if per_inch else None
        stated = "JFIF %s %sx%s" % jfif
    else:
        phys = (tags.get("PNG-pHYs:PixelsPerUnitX"), tags.get("PNG-pHYs:PixelsPerUnitY"), tags.get("PNG-pHYs:PixelUnits"))
        check(phys == case["phys"], "%s: pHYs %s, want %s" % (tag, phys, case["phys"]))
        dpi = (phys[0] * 0.0254, phys[1] * 0.0254) if phys[2] == 1 else None
        stated = "pHYs %s %sx%s" % (phys[2], phys[0], phys[1])
        # The colour chunks as the photo had them, before the pixels.
        chunks = png_chunks(open(path, "rb").read())
        kinds = [k for k, _ in chunks]
        for kind, body in ((b"gAMA", GAMA), (b"cHRM", CHRM), (b"sRGB", SRGB)):
            if case.get("colour"):
                check(kind in kinds and dict(chunks)[kind] == body and kinds.index(kind) < kinds.index(b"IDAT"),
                      "%s: %s is not the photo's, before the pixels" % (tag, kind.decode()))
            else:
                check(kind not in kinds, "%s: a %s chunk the photo did not have" % (tag, kind.decode()))
    # Printed at the photo's size, as Pillow reads it too.
    if dpi is None:
        check(False, "%s: no print resolution" % tag)
    else:
        printed = (im.size[0] / dpi[0], im.size[1] / dpi[1])
        want = case["print"]
        check(all(abs(a - b) <= 0.002 * b for a, b in zip(printed, want)),
              "%s: prints %.4f x %.4f in, want %.4f x %.4f" % (tag, printed[0], printed[1], want[0], want[1]))
        # Pillow reads JFIF in inches and pHYs; of a JFIF header in
        # centimetres it takes the EXIF block's XResolution, for both.
        pillow = im.info.get("dpi")
        if ext == "jpg" and jfif[0] == 2:
            check(pillow is None or abs(pillow[0] - dpi[0]) < 0.01, "%s: Pillow reads %s dpi across, want %s"
                  % (tag, pillow, dpi[0]))
        else:
            check(pillow is not None and all(abs(a - b) < 0.01 for a, b in zip(pillow, dpi)),
                  "%s: Pillow reads %s dpi, want %s" % (tag, pillow, dpi))
    exif = (tags.get("IFD0:XResolution"), tags.get("IFD0:YResolution"), tags.get("IFD0:ResolutionUnit"))
    want = case["exif"] or (None, None, None)
    check(exif == want, "%s: EXIF resolution %s, want %s" % (tag, exif, want))
    pixels = (tags.get("ExifIFD:ExifImageWidth"), tags.get("ExifIFD:ExifImageHeight"))
    if "pixels" in case:
        check(pixels == case["pixels"], "%s: EXIF pixel sizes %s, want %s" % (tag, pixels, case["pixels"]))
    thumb = thumbnail_of(tags)
    if "thumb" in case:
        if case["thumb"] is None:
            check(thumb is None, "%s: a thumbnail that cannot be turned is there" % tag)
        elif thumb is None:
            check(False, "%s: no thumbnail" % tag)
        else:
            size, source, orientation = case["thumb"]
            check(thumb.size == size, "%s: thumbnail %s, want %s" % (tag, thumb.size, size))
            if thumb.size == size:
                upright = Image.open(io.BytesIO(source)).convert("RGB").transpose(TURN[orientation])
                diff = ImageStat.Stat(ImageChops.difference(thumb, upright)).mean
                check(max(diff) < 1.5, "%s: the thumbnail is not the photo's turned upright (mean difference %s)"
                      % (tag, diff))
    if stderr is not None:
        said = stderr.count(case["note"]) if "note" in case else stderr.count("thumbnail")
        check(said == (1 if "note" in case else 0), "%s: the thumbnail note said %d times: %r" % (tag, said, stderr))
    table.append((name, tag.split(" -> ")[1], stated, "EXIF %s %sx%s" % (exif[2], exif[0], exif[1]),
                  "%sx%s" % pixels if pixels[0] else "-", "%sx%s" % thumb.size if thumb else "-"))


def check_ways(folder):
    os.mkdir(os.path.join(folder, "in"))
    for name, case in CASES.items():
        for where in (folder, os.path.join(folder, "in")):
            with open(os.path.join(where, name), "wb") as f:
                f.write(case["data"])
    outputs = []  # (tag, name, path, stderr or None for a batch, ext)
    for way, args, ext in WAYS:
        for name in CASES:
            out = "%s-%s.%s" % (os.path.splitext(name)[0], way, ext)
            r = run(folder, "--photo", name, *args, "--out", out)
            check(r.returncode == 0, "%s %s: exit %d, %r" % (name, way, r.returncode, r.stderr))
            outputs.append(("%s -> %s (one photo)" % (name, way), name, os.path.join(folder, out), r.stderr, ext))
        batch = "batch-" + way
        r = run(folder, "--photo", "in", *args, "--format", ext, "--out-dir", batch)
        check(r.returncode == 0, "batch %s: exit %d, %r" % (way, r.returncode, r.stderr))
        check(r.stderr.count("the EXIF thumbnail is left out") == 1,
              "batch %s: the thumbnail note said %d times" % (way, r.stderr.count("the EXIF thumbnail is left out")))
        for name in CASES:
            path = os.path.join(folder, batch, os.path.splitext(name)[0] + "." + ext)
            outputs.append(("%s -> %s (batch)" % (name, way), name, path, None, ext))
    present = [o for o in outputs if os.path.exists(o[2])]
    for o in outputs:
        check(os.path.exists(o[2]), "%s: nothing written" % o[0])
    tags = exiftool([o[2] for o in present])
    table = []
    for tag, name, path, stderr, ext in present:
        inspect(tag, name, path, tags.get(os.path.abspath(path), {}), stderr, ext, table)
    print("what went in and what came out:")
    for name, case in CASES.items():
        src = exiftool([os.path.join(folder, name)])[os.path.abspath(os.path.join(folder, name))]
        t = thumbnail_of(src)
        print("  %-26s %-18s in: JFIF %s %sx%s, pHYs %s %sx%s, EXIF %s %sx%s, sizes %sx%s, thumbnail %s" % (
            name, "", src.get("JFIF:ResolutionUnit"), src.get("JFIF:XResolution"), src.get("JFIF:YResolution"),
            src.get("PNG-pHYs:PixelUnits"), src.get("PNG-pHYs:PixelsPerUnitX"), src.get("PNG-pHYs:PixelsPerUnitY"),
            src.get("IFD0:ResolutionUnit"), src.get("IFD0:XResolution"), src.get("IFD0:YResolution"),
            src.get("ExifIFD:ExifImageWidth"), src.get("ExifIFD:ExifImageHeight"),
            "%sx%s" % t.size if t else "-"))
        for row in table:
            if row[0] == name:
                print("  %-26s %-18s out: %s, %s, sizes %s, thumbnail %s" % row)


with tempfile.TemporaryDirectory(prefix="vat-resolution-ways-") as folder:
    check_ways(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
