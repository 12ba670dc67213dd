#!/usr/bin/python3
"""Grey photos stay grey and 16-bit photos keep their 16 bits, on every way
out of addtext-render, one photo and a batch.

A table of photos (a grey JPEG with a grey profile; grey PNGs of 8 bits,
with alpha, of 1 bit and of 16 bits with a grey profile; 16-bit grey and
alpha, RGB with an sRGB profile and RGBA PNGs) against a table of texts
(grey text and shadow; a red text; a grey text with a red outline; a red
text at 60 % opacity) and of ways (PNG, the full JPEG way, the kept blocks
and the splice for the JPEG). Each file written is read back: its mode and
bit depth, whether it carries the photo's profile, the warnings said once,
and for 16 bits the samples: outside the text the photo's own, under it
the text composed at 16 bits, exactly as computed here from the text image
the program writes (--image-out); a grey photo with a grey profile made
colour is in sRGB, each level as its profile shows it. The photos are made here; the PNGs are
read by a reader of our own (Pillow reads 16-bit colour as 8 bits).
Run by CTest; argument: the build's bin folder.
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
W, H = 96, 64
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, "--text", "Ag", "--size", "22", "--gravity", "centre", *args],
                          cwd=folder, capture_output=True, text=True, timeout=120)


# --- PNG files, written and read here -------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def write_png(samples, width, height, colour_type, depth, extra=b""):
    """A PNG of `samples` (rows of ints, channels interleaved) with no
    filter, and the chunks `extra` before the pixels."""
    raw = bytearray()
    for row in samples:
        raw.append(0)
        if depth == 16:
            raw += b"".join(struct.pack(">H", v) for v in row)
        elif depth == 8:
            raw += bytes(row)
        else:
            bits = "".join(format(v, "0%db" % depth) for v in row)
            bits += "0" * (-len(bits) % 8)
            raw += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(bytes(raw))) +
            chunk(b"IEND", b""))


def iccp(profile):
    return chunk(b"iCCP", b"photo\0\0" + zlib.compress(profile))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def read_png(data):
    """(width, height, colour type, depth, rows of samples, {chunk: data})
    of an 8- or 16-bit PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    i, chunks, idat = 8, {}, b""
    while i + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        body = data[i + 8:i + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind.decode(), body)
        i += 12 + length
    width, height, depth, colour_type = struct.unpack(">IIBB", chunks["IHDR"][:10])
    channels = CHANNELS[colour_type]
    bpp = channels * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    rows, prior, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prior[x]
            c = prior[x - bpp] if x >= bpp else 0
            line[x] = (line[x] + (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]) & 0xFF
        prior = line
        if depth == 16:
            rows.append([v for (v,) in struct.iter_unpack(">H", bytes(line))])
        else:
            rows.append(list(line))
    return width, height, colour_type, depth, rows, chunks


def png_profile(chunks):
    if "iCCP" not in chunks:
        return None
    body = chunks["iCCP"]
    return zlib.decompress(body[body.index(b"\0") + 2:])


# --- The photos ------------------------------------------------------------

def grey_profile():
    """A small grey display profile (gamma 2.2, D50 white), as sGray is."""
    def tag_text(text):
        return b"text\0\0\0\0" + text + b"\0"

    def desc(text):
        t = text + b"\0"
        return b"desc\0\0\0\0" + struct.pack(">I", len(t)) + t + b"\0" * 12 + b"\0" * 67

    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + struct.pack(">iii", round(x * 65536), round(y * 65536), round(z * 65536))

    tags = [(b"desc", desc(b"Grey gamma 2.2")), (b"cprt", tag_text(b"No copyright, use freely")),
            (b"wtpt", xyz(0.9642, 1.0, 0.8249)), (b"kTRC", b"curv\0\0\0\0" + struct.pack(">IH", 1, 0x0233))]
    table_size = 4 + 12 * len(tags)
    offset = 128 + table_size
    table, body = struct.pack(">I", len(tags)), b""
    for name, data in tags:
        data += b"\0" * (-len(data) % 4)
        table += name + struct.pack(">II", offset + len(body), len(data))
        body += data
    size = 128 + table_size + len(body)
    header = (struct.pack(">I", size) + b"\0\0\0\0" + struct.pack(">I", 0x02100000) + b"mntrGRAYXYZ " +
              b"\0" * 12 + b"acsp" + b"\0" * 24 + struct.pack(">I", 0) +
              struct.pack(">iii", round(0.9642 * 65536), 65536, round(0.8249 * 65536)) + b"\0" * 48)
    assert len(header) == 128
    return header + table + body


GREY_ICC = grey_profile()
SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
# The photos' top-left 16x16 corner is flat, away from the text, at a
# 16-bit value whose nearest 8-bit value (33) is not its high byte (32).
FLAT = 0x20FF


def sample(x, y, k):
    """The 16-bit photos' sample k of pixel (x, y): the flat corner, else
    a ramp with every low byte."""
    if x < 16 and y < 16:
        return FLAT
    return (x * 701 + y * 257 * 3 + k * 12345) % 65536


def alpha16(x, y):
    return 65535 if x < 16 and y < 16 else 20000 + (x * 613 + y * 97) % 45535


def deep_rows(colours, with_alpha):
    rows = []
    for y in range(H):
        row = []
        for x in range(W):
            row += [sample(x, y, k) for k in range(colours)]
            if with_alpha:
                row.append(alpha16(x, y))
        rows.append(row)
    return rows


def grey_scene():
    return Image.linear_gradient("L").resize((W, H)).point(lambda v: 40 + v * 3 // 5)


def make_photos(folder):
    """name -> (bytes, the samples of a 16-bit photo or None)."""
    photos = {}
    b = io.BytesIO()
    grey_scene().save(b, "JPEG", quality=95, icc_profile=GREY_ICC)
    photos["grey.jpg"] = b.getvalue()
    b = io.BytesIO()
    grey_scene().save(b, "PNG", icc_profile=GREY_ICC)
    photos["grey-l.png"] = b.getvalue()
    b = io.BytesIO()
    la = Image.merge("LA", (grey_scene(), Image.linear_gradient("L").resize((W, H)).point(lambda v: 90 + v // 2)))
    la.save(b, "PNG")
    photos["grey-la.png"] = b.getvalue()
    photos["grey-1bit.png"] = write_png([[(x // 8 + y // 8) % 2 for x in range(W)] for y in range(H)], W, H, 0, 1)
    deep = {
        "grey16.png": (deep_rows(1, False), 0, iccp(GREY_ICC)),
        "grey16-alpha.png": (deep_rows(1, True), 4, b""),
        "rgb16.png": (deep_rows(3, False), 2, iccp(SRGB)),
        "rgba16.png": (deep_rows(3, True), 6, b""),
    }
    samples = {}
    for name, (rows, colour_type, extra) in deep.items():
        photos[name] = write_png(rows, W, H, colour_type, 16, extra)
        samples[name] = rows
    for name, data in photos.items():
        for where in (folder, os.path.join(folder, "in")):
            with open(os.path.join(where, name), "wb") as f:
                f.write(data)
    return photos, samples


def photo_profile(name):
    return {"grey.jpg": GREY_ICC, "grey-l.png": GREY_ICC, "grey16.png": GREY_ICC, "rgb16.png": SRGB}.get(name)


def is_grey_photo(name):
    return name.startswith("grey")


def has_alpha(name):
    return name in ("grey-la.png", "grey16-alpha.png", "rgba16.png")


def is_deep(name):
    return "16" in name


# --- Texts and ways --------------------------------------------------------

# name, arguments, whether the text is grey where it is seen.
TEXTS = [
    ("grey", ["--color", "#505050", "--shadow", "40"], True),
    ("red", ["--color", "#E02020", "--shadow", "40"], False),
    ("red-outline", ["--color", "#505050", "--outline", "2,#FF2000"], False),
    ("faint-red", ["--color", "#E02020", "--opacity", "60"], False),
]

# name, arguments, extension, photos it takes.
WAYS = [
    ("png", [], "png", None),
    ("full", ["--reencode", "--quality", "100"], "jpg", None),
    ("keep", ["--keep-blocks"], "jpg", ["grey.jpg"]),
    ("splice", [], "jpg", ["grey.jpg"]),
]

COLOUR_NOTE = "the grey photo is written as RGB"
DEPTH_NOTE = "16 bits a sample"


def expected(name, way, text_grey):
    """(mode, bit depth, the profile or None) of what `way` writes."""
    if way in ("keep", "splice"):
        # The photo's own grey blocks hold a grey text in their one plane;
        # a coloured text makes the picture colour, written the full way.
        if text_grey:
            return "L", 8, GREY_ICC
        way = "full"
    grey = is_grey_photo(name) and text_grey
    # A grey photo with transparency is flattened onto white for JPEG:
    # grey still.
    alpha = has_alpha(name) and way == "png"
    mode = ("L" if grey else "RGB") + ("A" if alpha else "")
    depth = 16 if is_deep(name) and way == "png" else 8
    profile = photo_profile(name) if grey or not is_grey_photo(name) else None
    return mode, depth, profile


PNG_MODES = {(0, False): "L", (4, False): "LA", (2, False): "RGB", (6, False): "RGBA"}


def what_was_written(path):
    """(mode, bit depth, profile or None, rows or None) of a written file."""
    data = open(path, "rb").read()
    if data[:4] == b"\x89PNG":
        w, h, colour_type, depth, rows, chunks = read_png(data)
        return PNG_MODES[(colour_type, False)], depth, png_profile(chunks), rows
    im = Image.open(path)
    im.load()
    return im.mode, 8, im.info.get("icc_profile"), None


def placed_at(stdout):
    m = re.search(r"placed at \((-?\d+),(-?\d+)\)-", stdout)
    return (int(m.group(1)), int(m.group(2))) if m else None


def compose16(photo_px, text_px, text_a, channels, with_alpha):
    """The text's 8-bit pixel over a 16-bit photo pixel, as the "over" rule
    says at 16 bits: colour and alpha scaled by 257, rounded to nearest."""
    a = text_a * 257
    if a == 0:
        return list(photo_px)
    colours = channels - (1 if with_alpha else 0)
    if not with_alpha:
        return [(text_px[k] * 257 * a + photo_px[k] * (65535 - a) + 32767) // 65535 for k in range(colours)]
    pa = photo_px[colours]
    under = pa * (65535 - a)
    oa = a * 65535 + under
    out = [(text_px[k] * 257 * a * 65535 + photo_px[k] * under + oa // 2) // oa for k in range(colours)]
    return out + [(oa + 32767) // 65535]


def grey_in_srgb16(v):
    """A 16-bit level of the grey profile (gamma 563/256) as the sRGB a
    grey photo made colour is written in."""
    y = (v / 65535) ** (563 / 256)
    s = y * 12.92 if y <= 0.0031308 else 1.055 * y ** (1 / 2.4) - 0.055
    return round(s * 65535)


# Little CMS (in floating point) against the formula above, the text
# composed over it: at most 1 of 65535, measured.
GREY_IN_SRGB_STEPS = 1


def check_deep_samples(tag, name, rows, source_rows, text_png, at, opacity):
    """Every sample of a 16-bit PNG written: the photo's own outside the
    text, the text composed at 16 bits under it."""
    tw, th, text_type, _, text_rows, _ = read_png(text_png)
    text_channels = CHANNELS[text_type]
    src_channels = len(source_rows[0]) // W
    out_channels = len(rows[0]) // W
    with_alpha = has_alpha(name)
    bad = 0
    first = None
    for y in range(H):
        for x in range(W):
            px = source_rows[y][x * src_channels:(x + 1) * src_channels]
            converted = out_channels > src_channels and photo_profile(name) == GREY_ICC
            if out_channels > src_channels:  # grey widened to colour
                px = [grey_in_srgb16(px[0]) if converted else px[0]] * 3 + px[1:]
            tx, ty = x - at[0], y - at[1]
            if 0 <= tx < tw and 0 <= ty < th:
                t = text_rows[ty][tx * text_channels:(tx + 1) * text_channels]
                colour = t[:3] if text_channels >= 3 else [t[0]] * 3
                a = t[-1] if text_channels in (2, 4) else 255
                a = (a * opacity + 50) // 100
                want = compose16(px, colour if out_channels >= 3 else colour[:1], a, out_channels, with_alpha)
            else:
                want = list(px)
            got = rows[y][x * out_channels:(x + 1) * out_channels]
            steps = GREY_IN_SRGB_STEPS if converted else 0
            if len(got) != len(want) or any(abs(g - w) > steps for g, w in zip(got, want)):
                bad += 1
                first = first or (x, y, got, want)
    check(bad == 0, "%s: %d pixel(s) differ from the 16-bit composition, first %r" % (tag, bad, first))


def check_all(folder):
    os.mkdir(os.path.join(folder, "in"))
    photos, samples = make_photos(folder)
    table = []
    for text, text_args, text_grey in TEXTS:
        opacity = int(text_args[text_args.index("--opacity") + 1]) if "--opacity" in text_args else 100
        for way, way_args, ext, only in WAYS:
            names = only or sorted(photos)
            # One photo at a time, then the folder as a batch.
            single = {}
            for name in names:
                out = "%s-%s-%s.%s" % (os.path.splitext(name)[0], text, way, ext)
                image = "text-%s-%s-%s.png" % (os.path.splitext(name)[0], text, way)
                r = run(folder, "--photo", name, *text_args, *way_args, "--out", out, "--image-out", image)
                tag = "%s, %s text, %s (one photo)" % (name, text, way)
                if not check(r.returncode == 0, "%s: exit %d, %r" % (tag, r.returncode, r.stderr)):
                    continue
                mode, depth, profile = expected(name, way, text_grey)
                colour_said = r.stderr.count(COLOUR_NOTE)
                check(colour_said == (1 if mode.startswith("RGB") and is_grey_photo(name) else 0),
                      "%s: the note on the grey photo made colour said %d times: %r" % (tag, colour_said, r.stderr))
                depth_said = r.stderr.count(DEPTH_NOTE)
                check(depth_said == (1 if is_deep(name) and ext == "jpg" else 0),
                      "%s: the note on the depth said %d times: %r" % (tag, depth_said, r.stderr))
                single[name] = (out, image, placed_at(r.stdout))
            if not only:
                batch = "batch-%s-%s" % (text, way)
                r = run(folder, "--photo", "in", *text_args, *way_args, "--format", ext, "--out-dir", batch)
                check(r.returncode == 0, "batch %s %s: exit %d, %r" % (text, way, r.returncode, r.stderr))
                check(r.stderr.count(COLOUR_NOTE) == (0 if text_grey else 1),
                      "batch %s %s: the note on grey photos made colour said %d times, want %d: %r" %
                      (text, way, r.stderr.count(COLOUR_NOTE), 0 if text_grey else 1, r.stderr))
                check(r.stderr.count(DEPTH_NOTE) == (1 if ext == "jpg" else 0),
                      "batch %s %s: the note on the depth said %d times: %r" %
                      (text, way, r.stderr.count(DEPTH_NOTE), r.stderr))
            for name in names:
                want = expected(name, way, text_grey)
                hows = [("one photo", single.get(name, (None,))[0])]
                if not only:
                    hows.append(("batch", os.path.join(batch, os.path.splitext(name)[0] + "." + ext)))
                written = {}
                for how, out in hows:
                    tag = "%s, %s text, %s (%s)" % (name, text, way, how)
                    path = os.path.join(folder, out) if out else None
                    if not path or not os.path.exists(path):
                        check(False, "%s: nothing written" % tag)
                        continue
                    mode, depth, profile, rows = what_was_written(path)
                    written[how] = rows
                    check((mode, depth) == want[:2], "%s: %s %d-bit, want %s %d-bit" % (tag, mode, depth, *want[:2]))
                    check(profile == want[2], "%s: profile %s, want %s" %
                          (tag, "none" if profile is None else "%d bytes" % len(profile),
                           "none" if want[2] is None else "the photo's"))
                    if how == "one photo":
                        table.append((name, text, way, "%s %d-bit" % (mode, depth),
                                      "none" if profile is None else profile[16:20].decode().strip()))
                    if is_deep(name) and how == "one photo" and ext == "png":
                        _, image, at = single[name]
                        check_deep_samples(tag, name, rows, samples[name],
                                           open(os.path.join(folder, image), "rb").read(), at, opacity)
                    if is_deep(name) and ext == "jpg":
                        # The flat corner, rounded to the nearest 8 bits.
                        im = Image.open(path).convert("RGB")
                        got = im.getpixel((4, 4))
                        # Made colour with its grey profile, the level is
                        # sRGB's first.
                        flat = grey_in_srgb16(FLAT) if mode.startswith("RGB") and photo_profile(name) == GREY_ICC \
                            else FLAT
                        level = (flat * 255 + 32767) // 65535
                        check(got == (level,) * 3,
                              "%s: the corner 0x%04X is %r, want %d (rounded, not cut)" % (tag, flat, got, level))
                if "one photo" in written and "batch" in written and written["batch"] is not None:
                    check(written["batch"] == written["one photo"], "%s, %s text, %s: the batch's pixels differ "
                          "from the one photo's" % (name, text, way))
    print("what went in and what came out:")
    print("  %-17s %-12s %-7s %-14s %s" % ("photo", "text", "way", "written", "profile"))
    for row in table:
        print("  %-17s %-12s %-7s %-14s %s" % row)


with tempfile.TemporaryDirectory(prefix="vat-grey-depth-") as folder:
    check_all(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
