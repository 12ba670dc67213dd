#!/usr/bin/python3
"""How large a photo addtext-render takes and what it says when it cannot:
a 102-megapixel medium-format photo runs; a photo whose way needs more
memory than the program has is refused with its size and what it needs
(a PNG bomb, a JPEG declared 65000x65000, a 12-megapixel photo to PNG, or
on its side, when the program is given 64 MB), in a batch too, while the photos that fit are
written; a write that fails is said as a write failure in the writer's
words; a JPEG of width 0 says "width"; an empty folder is named. A table of
cases, each run as a script runs the tool: its exit code and its messages.
Run by CTest; argument: the build's bin folder. The photos are made here,
cheaply (flat colours).
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

# The medium-format photo is read back whole.
Image.MAX_IMAGE_PIXELS = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import photo_cases  # noqa: E402

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
MEMORY = "ADDTEXT_RENDER_PHOTO_MEMORY_MB"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def flat_png(path, w, h, rgb=(90, 140, 200)):
    """A PNG of one colour, its rows deflated one by one (no picture in memory)."""
    row = b"\0" + bytes(rgb) * w
    z = zlib.compressobj(9)
    data = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + photo_cases.chunk(b"IHDR", ihdr) + photo_cases.chunk(b"IDAT", data)
                + photo_cases.chunk(b"IEND", b""))


def with_frame_size(jpeg, width, height):
    """The JPEG with its frame header saying another size."""
    out = bytearray(jpeg)
    for at, marker in photo_cases.jpeg_markers(jpeg):
        if marker == 0xC0:
            out[at + 5:at + 9] = struct.pack(">HH", height, width)
            return bytes(out)
    raise ValueError("no SOF0")


def make_photos(folder):
    os.chdir(folder)
    # Medium format: 11648x8736, 102 megapixels, of one colour (a small file).
    Image.new("RGB", (11648, 8736), (120, 130, 140)).save("medium.jpg", quality=90)
    # 65535 pixels wide: PNG holds it, JPEG (65500 a side) does not.
    flat_png("wide.png", 65535, 1500)
    small = photo_cases.jpeg(photo_cases.scene(96, 64), quality=90)
    with open("width0.jpg", "wb") as f:
        f.write(with_frame_size(small, 0, 64))
    with open("huge.jpg", "wb") as f:
        f.write(with_frame_size(small, 65000, 65000))
    # A PNG bomb: IHDR declares 100000x100000, the data is a few rows.
    ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    with open("bomb.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + photo_cases.chunk(b"IHDR", ihdr)
                + photo_cases.chunk(b"IDAT", zlib.compress(b"\0" * 300001 * 4)) + photo_cases.chunk(b"IEND", b""))
    os.mkdir("empty")
    os.mkdir("batch")
    Image.new("RGB", (4000, 3000), (200, 180, 160)).save("batch/big.jpg", quality=90)
    # The same on its side: turned upright through a copy of its pixels.
    Image.new("RGB", (4000, 3000), (200, 180, 160)).save("turned.jpg", quality=90,
                                                          exif=photo_cases.exif_block(orientation=6))
    for i in range(3):
        Image.new("RGB", (2000, 1500), (60 + 40 * i, 90, 120)).save("batch/fits%d.jpg" % i, quality=90)
    Image.new("RGB", (2000, 1500), (60, 90, 120)).save("fits.jpg", quality=90)


NEEDS = r"needs about \d+ MB, more than the \d+ MB it has for a photo"
CAPPED = r"needs about \d+ MB, more than the 64 MB it has for a photo"

# name, environment, arguments, exit code, patterns the messages must
# hold (regular expressions), words they must not hold, files written.
CASES = [
    ("a 102 MP medium-format photo to PNG", {}, ["--photo", "medium.jpg", "--out", "medium.png"], 0,
     [r"wrote medium\.png"], ["megapixel", "memory"], {"medium.png": (11648, 8736)}),
    ("a 65535-wide PNG to JPEG", {}, ["--photo", "wide.png", "--out", "wide.jpg"], 1,
     [r"cannot write 'wide\.jpg': .*65500"], ["cannot read"], {}),
    ("a 65535-wide PNG to JPEG in a batch", {}, ["--photo", "wide.png", "--format", "jpg", "--out-dir", "wide-out"],
     1, [r"wide\.png: cannot write '.*wide\.jpg': .*65500"], ["cannot read"], {}),
    ("a JPEG of width 0 to PNG", {}, ["--photo", "width0.jpg", "--out", "w0.png"], 1,
     [r"cannot read photo 'width0\.jpg': the JPEG picture has no width in its header"], ["height"], {}),
    ("a JPEG of width 0, full way", {}, ["--photo", "width0.jpg", "--reencode", "--out", "w0.jpg"], 1,
     [r"no width in its header"], ["height"], {}),
    ("a JPEG of width 0, default way", {}, ["--photo", "width0.jpg", "--out", "w0.jpg"], 1,
     [r"no width in its header"], ["height"], {}),
    ("a JPEG of width 0, kept blocks", {}, ["--photo", "width0.jpg", "--keep-blocks", "--out", "w0.jpg"], 1,
     [r"no width in its header"], ["height"], {}),
    ("an empty folder", {}, ["--photo", "empty", "--out-dir", "out-empty"], 1,
     [r"no photos found in 'empty'"], [], {}),
    ("an empty folder beside a photo", {}, ["--photo", "empty", "--photo", "fits.jpg", "--out-dir", "out-beside"], 0,
     [r"warning: no photos in 'empty'"], [], {"out-beside/fits.jpg": (2000, 1500)}),
    ("a PNG bomb to PNG", {}, ["--photo", "bomb.png", "--out", "bomb-out.png"], 1,
     [r"cannot read photo 'bomb\.png': the picture is 100000x100000 \(10000 megapixels\): too large.*" + NEEDS],
     ["damaged"], {}),
    ("a PNG bomb to JPEG", {}, ["--photo", "bomb.png", "--out", "bomb-out.jpg"], 1,
     [r"100000x100000 \(10000 megapixels\): too large.*written as JPEG it " + NEEDS], ["damaged"], {}),
    ("a PNG bomb in a batch", {}, ["--photo", "bomb.png", "--out-dir", "out-bomb"], 1,
     [r"bomb\.png: cannot read: the picture is 100000x100000 \(10000 megapixels\): too large.*" + NEEDS],
     ["damaged"], {}),
    ("a JPEG declared 65000x65000, full way", {}, ["--photo", "huge.jpg", "--reencode", "--out", "huge-out.jpg"], 1,
     [r"65000x65000 \(4225 megapixels\): too large.*written as JPEG it " + NEEDS], [], {}),
    ("a JPEG declared 65000x65000, kept blocks", {}, ["--photo", "huge.jpg", "--keep-blocks", "--out", "huge-out.jpg"],
     1, [r"65000x65000 \(4225 megapixels\): too large.*with its blocks kept it " + NEEDS], [], {}),
    ("12 MP to PNG in 64 MB", {MEMORY: "64"}, ["--photo", "batch/big.jpg", "--out", "big.png"], 1,
     [r"4000x3000 \(12 megapixels\): too large.*written as PNG it " + CAPPED], [], {}),
    # Upright, the JPEG way holds the pixels and the JPEG written; turned,
    # a second copy of the pixels as well.
    ("12 MP upright to JPEG in 64 MB", {MEMORY: "64"}, ["--photo", "batch/big.jpg", "--reencode", "--out", "big.jpg"],
     0, [], ["too large"], {"big.jpg": (4000, 3000)}),
    ("12 MP on its side to JPEG in 64 MB", {MEMORY: "64"}, ["--photo", "turned.jpg", "--reencode", "--out", "t.jpg"], 1,
     [r"4000x3000 \(12 megapixels\): too large.*written as JPEG it " + CAPPED], [], {}),
    ("3 MP to PNG in 64 MB", {MEMORY: "64"}, ["--photo", "fits.jpg", "--out", "fits.png"], 0, [], ["too large"],
     {"fits.png": (2000, 1500)}),
    ("a batch in 64 MB: the photos that fit are written", {MEMORY: "64"},
     ["--photo", "batch", "--format", "png", "--out-dir", "out-capped"], 1,
     [r"big\.jpg: cannot read: the picture is 4000x3000 \(12 megapixels\): too large.*" + CAPPED,
      r"1 of 4 photos failed"], [],
     {"out-capped/fits0.png": (2000, 1500), "out-capped/fits1.png": (2000, 1500), "out-capped/fits2.png": (2000, 1500)}),
    ("--help says the limits", {}, ["--help"], 0,
     [r"has about \d+ MB for them", r"up to\s+about \d+ megapixels\s+written as JPEG, \d+ as PNG, \d+ with\s+--keep-blocks"],
     [], {}),
]


def run_cases(folder):
    for name, env, args, code, must, must_not, written in CASES:
        e = dict(os.environ)
        e.pop(MEMORY, None)
        e.update(env)
        r = subprocess.run([WINE_EXEC, EXE, "--text", "Limit", "--size", "20", *args], cwd=folder, env=e,
                           capture_output=True, text=True, timeout=240)
        said = r.stdout + r.stderr
        check(r.returncode == code, "%s: exit %d, expected %d: %r" % (name, r.returncode, code, said))
        for pattern in must:
            check(re.search(pattern, said, re.S), "%s: no %r in %r" % (name, pattern, said))
        for word in must_not:
            check(word not in r.stderr, "%s: %r in %r" % (name, word, r.stderr))
        for path, size in written.items():
            full = os.path.join(folder, path)
            if not os.path.exists(full):
                check(False, "%s: %s not written" % (name, path))
                continue
            with Image.open(full) as im:
                check(im.size == size, "%s: %s is %s, expected %s" % (name, path, im.size, size))
        print("%-55s exit %d" % (name, r.returncode))


with tempfile.TemporaryDirectory(prefix="vat-limits-") as folder:
    make_photos(folder)
    run_cases(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
