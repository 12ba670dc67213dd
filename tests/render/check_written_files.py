#!/usr/bin/python3
"""addtext-render's files read back by other readers than its own.

PNG: every chunk's CRC, the IDAT data as one zlib stream (zlib checks its
Adler-32), the rows unfiltered here and compared with the photo outside the
text and with what Pillow decodes. JPEG and PNG: Pillow reads the colour
profile and EXIF that a photo written by Pillow carried in, with the
orientation reset to 1. Run by CTest; argument: the build's bin folder.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    from PIL import Image
except ImportError:  # Pillow is optional: the zlib checks still run
    Image = None

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    exe = os.path.join(BIN, "addtext-render.exe")
    r = subprocess.run([WINE_EXEC, exe, *args], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise SystemExit("addtext-render %s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr))
    return r.stdout


def chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    i = 8
    while i < len(data):
        (n,) = struct.unpack(">I", data[i:i + 4])
        kind = data[i + 4:i + 8]
        body = data[i + 8:i + 8 + n]
        (crc,) = struct.unpack(">I", data[i + 8 + n:i + 12 + n])
        yield kind, body, zlib.crc32(kind + body) == crc
        i += 12 + n


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prior = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prior[x]
            c = prior[x - bpp] if x >= bpp else 0
            pred = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
            line[x] = (line[x] + pred) & 0xFF
        out[y * stride:(y + 1) * stride] = line
        prior = line
    return bytes(out)


def photo_pixels(width, height):
    # Rows made so that each of the five filters is the cheapest for some
    # of them, in turn: small values (None), a ramp (Sub), the row above
    # plus one (Up), the mean of left and above (Average), the Paeth
    # prediction itself (Paeth); every fifth row is noise to start afresh.
    stride = width * 3
    rows = []
    seed = 12345

    def noise():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        return (seed >> 8) & 0xFF

    prior = bytearray(noise() for _ in range(stride))
    for y in range(height):
        kind = y % 6
        line = bytearray(stride)
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b = prior[x]
            c = prior[x - 3] if x >= 3 else 0
            if kind == 0:
                v = noise()
            elif kind == 1:
                v = noise() % 3
            elif kind == 2:
                v = (x * 37 + y) & 0xFF
            elif kind == 3:
                v = (b + 1) & 0xFF
            elif kind == 4:
                v = (a + b) >> 1
            else:
                v = paeth(a, b, c)
            line[x] = v
        rows.append(bytes(line))
        prior = line
    return b"".join(rows)


def write_png(path, width, height, px):
    raw = b"".join(b"\0" + px[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def check_png_stream(folder):
    width, height = 640, 480  # about 900 KiB of rows: several bands
    px = photo_pixels(width, height)
    src = os.path.join(folder, "photo.png")
    write_png(src, width, height, px)
    out = os.path.join(folder, "out.png")
    stdout = run("--photo", src, "--text", "Band", "--size", "40", "--threads", "7", "--out", out)
    m = re.search(r"placed at \((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)", stdout)
    left, top, right, bottom = map(int, m.groups())

    data = open(out, "rb").read()
    idat = b""
    idat_chunks = 0
    header = None
    for kind, body, crc_ok in chunks(data):
        check(crc_ok, "CRC of a %s chunk" % kind.decode())
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
            idat_chunks += 1
    check(header == (width, height, 8, 2, 0, 0, 0), "IHDR %r" % (header,))
    check(idat_chunks > 3, "the rows were not compressed in bands (%d IDAT chunks)" % idat_chunks)
    try:
        d = zlib.decompressobj()
        raw = d.decompress(idat)
        check(d.eof and not d.unused_data, "one complete zlib stream and nothing after it")
    except zlib.error as e:
        check(False, "the IDAT data is not one valid zlib stream: %s" % e)
        return
    check(len(raw) == (width * 3 + 1) * height, "%d bytes of rows" % len(raw))
    kinds = {raw[y * (width * 3 + 1)] for y in range(height)}
    check(kinds == {0, 1, 2, 3, 4}, "filter types used %r, want all five" % kinds)
    got = unfilter(raw, width, height, 3)
    differ_outside = 0
    differ_inside = 0
    for y in range(height):
        for x in range(width):
            i = (y * width + x) * 3
            inside = left <= x < right and top <= y < bottom
            same = got[i:i + 3] == px[i:i + 3]
            if inside:
                differ_inside += not same
            else:
                differ_outside += not same
    check(differ_outside == 0, "%d pixels outside the text differ from the photo" % differ_outside)
    check(differ_inside > 100, "the text is not on the picture")
    if Image:
        check(Image.open(out).convert("RGB").tobytes() == got, "Pillow decodes other pixels than zlib and the filters")


def check_metadata(folder):
    if not Image:
        print("Pillow missing: profile and EXIF are checked by render_tool_tests only")
        return
    profile = bytes((i * 37 + 11) & 0xFF for i in range(3000))
    exif = Image.Exif()
    exif[0x0112] = 8  # orientation: a quarter turn anticlockwise
    exif[0x010F] = "PillowCam"
    src = os.path.join(folder, "camera.jpg")
    Image.new("RGB", (90, 60), (30, 120, 200)).save(src, quality=95, icc_profile=profile, exif=exif.tobytes())
    for name in ("out.jpg", "out.png"):
        out = os.path.join(folder, name)
        run("--photo", src, "--text", "m", "--size", "12", "--out", out)
        im = Image.open(out)
        im.load()
        check(im.size == (60, 90), "%s: size %r, not upright" % (name, im.size))
        check(im.info.get("icc_profile") == profile, "%s: profile not carried" % name)
        got = im.getexif()
        check(got.get(0x0112) == 1, "%s: orientation %r, want 1" % (name, got.get(0x0112)))
        check(got.get(0x010F) == "PillowCam", "%s: EXIF Make %r" % (name, got.get(0x010F)))


with tempfile.TemporaryDirectory(prefix="vat-files-") as folder:
    check_png_stream(folder)
    check_metadata(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
