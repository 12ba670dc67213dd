#!/usr/bin/python3
"""Metadata where other tools put it comes out of every way out of
addtext-render, read back by Pillow and exiftool: ImageMagick's raw-profile
text chunks in a PNG (exif, APP1, xmp, iptc, 8bim, icc, icm in tEXt, zTXt
and iTXt), an XMP packet after junk bytes or after stray bytes between
segments, two APP13 segments, an ICC
profile after the frame header or between the scans of a progressive
photo, and the transparent grey of a 1-, 2- and 4-bit grey PNG whose tRNS
value carries bits above its depth. A table of photos, each with what
every file written from it must hold, against the ways out (PNG, the full
JPEG way, the kept blocks, the splice), one photo at a time and as a batch.
Run by CTest; argument: the build's bin folder. With --list FOLDER it makes
the photos in FOLDER, runs every way and prints, for each photo, the
segments exiftool lists in it and in each file written.
"""
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

from PIL import Image, ImageCms

BIN = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
WINE_EXEC = os.path.join(HERE, "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
EXIFTOOL = "/usr/bin/exiftool"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, "--text", "Seg", "--size", "12", *args], cwd=folder,
                          capture_output=True, text=True, timeout=120)


# --- the blocks the photos carry -----------------------------------------

XMP_NS = b"http://ns.adobe.com/xap/1.0/\0"
XMP = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
       b'<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator><rdf:Seq>'
       b'<rdf:li>Ana Photographer</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>'
       b'<?xpacket end="w"?>')
# An IPTC record (IIM) with a by-line, and the Photoshop resources that
# hold it in a JPEG's APP13.
IIM = b"\x1c\x02\x00\x00\x02\x00\x04" + b"\x1c\x02\x50\x00\x06Ana Ph"
PS = b"Photoshop 3.0\0"


def resource(rid, data):
    return b"8BIM" + struct.pack(">H", rid) + b"\0\0" + struct.pack(">I", len(data)) + data + b"\0" * (len(data) & 1)


IPTC_RES = resource(0x0404, IIM)
COPYRIGHT_RES = resource(0x040A, b"\x01")  # the copyright flag, in a second APP13
SRGB = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()


def exif_with(orientation):
    e = Image.Exif()
    e[0x0112] = orientation
    e[0x010F] = "Lakeside Camera"
    return e.tobytes()  # "Exif\0\0" and the TIFF block


def scene(w, h):
    """A picture with a red square at its top left, to see a turn by."""
    noise = Image.effect_noise((w, h), 30).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    im = Image.merge("RGB", (grad, noise, grad.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))
    im.paste((255, 0, 0), (0, 0, 12, 12))
    return im


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def raw_profile(name, data):
    """ImageMagick's text of a raw profile: its name, its length, its hex."""
    hexed = data.hex()
    lines = "\n".join(hexed[i:i + 72] for i in range(0, len(hexed), 72))
    return ("\n%s\n%8d\n%s\n" % (name, len(data), lines)).encode()


def text_chunk(how, key, text):
    if how == "tEXt":
        return chunk(b"tEXt", key + b"\0" + text)
    if how == "zTXt":
        return chunk(b"zTXt", key + b"\0\0" + zlib.compress(text))
    return chunk(b"iTXt", key + b"\0\1\0\0\0" + zlib.compress(text))  # compressed, no language


def png_with(im, chunks, before_pixels=True):
    b = io.BytesIO()
    im.save(b, "PNG")
    data = b.getvalue()
    at = data.index(b"IDAT") - 4 if before_pixels else len(data) - 12
    return data[:at] + b"".join(chunks) + data[at:]


def grey_png(depth, trns):
    """A 64x32 grey PNG of `depth` bits: its left half 0, its right half the
    value `trns` means once masked to the depth, with tRNS `trns`."""
    w, h = 64, 32
    value = trns & ((1 << depth) - 1)
    per_byte = 8 // depth
    row = []
    for x in range(w):
        row.append(value if x >= w // 2 else 0)
    packed = bytearray()
    for i in range(0, w, per_byte):
        byte = 0
        for v in row[i:i + per_byte]:
            byte = byte << depth | v
        packed.append(byte)
    raw = b"".join(b"\0" + bytes(packed) for _ in range(h))
    ihdr = struct.pack(">IIBBBBB", w, h, depth, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"tRNS", struct.pack(">H", trns)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def walk(data):
    """(marker, start, end) of each segment from SOI to EOI, the scans'
    coded data passed over."""
    out, i = [], 2
    while i + 4 <= len(data):
        m = data[i + 1]
        if data[i] != 0xFF or m == 0xD9:
            break
        if m == 0xFF:
            i += 1
            continue
        end = i + 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
        out.append((m, i, end))
        i = end
        if m == 0xDA:
            while i + 1 < len(data) and not (data[i] == 0xFF and data[i + 1] not in (0, *range(0xD0, 0xD8))):
                i += 1
    return out


def jpeg(im, **kw):
    b = io.BytesIO()
    im.save(b, "JPEG", quality=90, **kw)
    return b.getvalue()


def insert_after(data, marker, segments, nth=1):
    """The segments put right after the nth segment of `marker`."""
    seen = 0
    for m, _, end in walk(data):
        if m == marker:
            seen += 1
            if seen == nth:
                return data[:end] + b"".join(segments) + data[end:]
    raise AssertionError("no such marker")


def insert_before(data, marker, segments, nth=1):
    seen = 0
    for m, at, _ in walk(data):
        if m == marker:
            seen += 1
            if seen == nth:
                return data[:at] + b"".join(segments) + data[at:]
    raise AssertionError("no such marker")


# --- the table of photos ---------------------------------------------------

RAW_EXIF = exif_with(3)
# What a file written from each photo must hold, as exiftool reads it
# (group:tag -> value) and as Pillow reads it.
EXIF_WANT = {"IFD0:Orientation": 1, "IFD0:Make": "Lakeside Camera"}
XMP_WANT = {"XMP-dc:Creator": "Ana Photographer"}
IPTC_WANT = {"IPTC:By-line": "Ana Ph"}
ICC_WANT = {"ICC_Profile:ProfileDescription": "sRGB built-in"}


def make_photos():
    """name -> (bytes, what every output holds)."""
    im = scene(96, 64)
    photos = {
        # ImageMagick writes zTXt; the other text chunks hold the same text.
        "raw-exif-ztxt.png": (png_with(im, [text_chunk("zTXt", b"Raw profile type exif", raw_profile("exif", RAW_EXIF))]),
                              dict(tags=EXIF_WANT, turned=True, exif=True)),
        "raw-exif-text.png": (png_with(im, [text_chunk("tEXt", b"Raw profile type exif",
                                                       raw_profile("exif", RAW_EXIF[6:]))]),
                              dict(tags=EXIF_WANT, turned=True, exif=True)),
        "raw-app1-itxt.png": (png_with(im, [text_chunk("iTXt", b"Raw profile type APP1", raw_profile("APP1", RAW_EXIF))],
                                       before_pixels=False),
                              dict(tags=EXIF_WANT, turned=True, exif=True)),
        "raw-xmp.png": (png_with(im, [text_chunk("zTXt", b"Raw profile type xmp", raw_profile("xmp", XMP))]),
                        dict(tags=XMP_WANT, xmp=True)),
        "raw-iptc.png": (png_with(im, [text_chunk("zTXt", b"Raw profile type iptc", raw_profile("iptc", IIM))]),
                         dict(tags=IPTC_WANT)),
        "raw-8bim.png": (png_with(im, [text_chunk("zTXt", b"Raw profile type 8bim", raw_profile("8bim", IPTC_RES))]),
                         dict(tags=IPTC_WANT)),
        "raw-icc.png": (png_with(im, [text_chunk("zTXt", b"Raw profile type icc", raw_profile("icc", SRGB))]),
                        dict(tags=ICC_WANT, icc=SRGB)),
        "raw-icm.png": (png_with(im, [text_chunk("tEXt", b"Raw profile type icm", raw_profile("icm", SRGB))]),
                        dict(tags=ICC_WANT, icc=SRGB)),
    }
    base = jpeg(im, exif=exif_with(1))
    photos["xmp-junk.jpg"] = (insert_after(base, 0xE1, [segment(0xE1, XMP_NS + b"\0\0\x01 " + XMP)]),
                              dict(tags=dict(XMP_WANT, **EXIF_WANT), xmp=True, exif=True))
    # Stray bytes between two segments, before the XMP one: the library's
    # reader passes over them (with a warning), so does the marker walk.
    photos["xmp-after-stray.jpg"] = (insert_after(base, 0xE1, [b"\0\0\0", segment(0xE1, XMP_NS + XMP)]),
                                     dict(tags=dict(XMP_WANT, **EXIF_WANT), xmp=True, exif=True))
    photos["two-app13.jpg"] = (insert_after(base, 0xE1, [segment(0xED, PS + IPTC_RES),
                                                         segment(0xFE, b"between them"),
                                                         segment(0xED, PS + COPYRIGHT_RES)]),
                               dict(tags=dict(IPTC_WANT, **{"Photoshop:CopyrightFlag": 1}), app13=2))
    photos["icc-after-sof.jpg"] = (insert_after(base, 0xC0, [segment(0xE2, b"ICC_PROFILE\0\1\1" + SRGB)]),
                                   dict(tags=ICC_WANT, icc=SRGB))
    # Pillow writes a progressive photo's scans one after the other: the
    # profile stands before the second.
    progressive = jpeg(im, progressive=True, exif=exif_with(1))
    photos["icc-between-scans.jpg"] = (insert_before(progressive, 0xDA, [segment(0xE2, b"ICC_PROFILE\0\1\1" + SRGB)], 2),
                                       dict(tags=ICC_WANT, icc=SRGB))
    # A profile of 7 bytes: no whole profile, left out of the files that
    # write the profile anew (a PNG's iCCP above all), said once.
    photos["icc-7-bytes.jpg"] = (insert_after(base, 0xE1, [segment(0xE2, b"ICC_PROFILE\0\1\1" + b"7 bytes")]),
                                 dict(no_icc_anew=True))
    for depth, trns in ((1, 0x00FF), (2, 0xFFFE), (4, 0x00F5)):
        photos["trns-%dbit.png" % depth] = (grey_png(depth, trns), dict(alpha=True))
    return photos


# --- reading the files written back -----------------------------------------

def exiftool_tags(paths):
    if not paths:
        return {}
    r = subprocess.run([EXIFTOOL, "-j", "-n", "-G1", "-a", *paths], capture_output=True, text=True)
    return {os.path.abspath(e["SourceFile"]): e for e in json.loads(r.stdout or "[]")}


def segments_listed(path):
    """The segments or chunks exiftool lists in the file, in its order."""
    r = subprocess.run([EXIFTOOL, "-v1", path], capture_output=True, text=True)
    out = []
    for line in r.stdout.splitlines():
        if line.startswith("JPEG ") and "(" in line:
            name = line[5:line.index(" (")]
            out.append(name)
        elif line.startswith("JPEG SOS"):
            out.append("SOS")
        elif line.startswith("PNG ") and "(" in line:
            out.append(line[4:line.index(" (")])
        elif line.startswith("  ICC_Profile chunk"):
            out[-1] += "(ICC)"
    return out


def packet_parses(packet):
    try:
        ET.fromstring(packet.rstrip(b"\0 \r\n\t"))
        return True
    except ET.ParseError:
        return False


def check_output(tag, path, want, tags, png):
    try:
        im = Image.open(path)
        im.load()
    except Exception as e:
        check(False, "%s: Pillow does not read it: %s" % (tag, e))
        return
    for key, value in want.get("tags", {}).items():
        got = tags.get(key)
        if isinstance(got, list):
            got = got[0]
        check(got == value, "%s: exiftool reads %s = %r, want %r" % (tag, key, got, value))
    if "icc" in want:
        check(im.info.get("icc_profile") == want["icc"], "%s: Pillow reads %s profile bytes, want the photo's %d" %
              (tag, len(im.info.get("icc_profile") or b""), len(want["icc"])))
    if want.get("exif"):
        e = im.getexif()
        check(e.get(0x0112) == 1 and e.get(0x010F) == "Lakeside Camera",
              "%s: Pillow reads EXIF orientation %r, make %r" % (tag, e.get(0x0112), e.get(0x010F)))
    if want.get("xmp"):
        # As Pillow's getxmp takes a JPEG's packet: after the segment's last NUL.
        if png:
            packet = (im.info.get("XML:com.adobe.xmp") or "").encode()
        else:
            packets = [c.rsplit(b"\0", 1)[1] for m, c in im.applist if m == "APP1" and c.startswith(XMP_NS)]
            packet = packets[0] if packets else b"" 
        check(bool(packet) and packet_parses(packet), "%s: Pillow's XMP packet does not parse: %r" %
              (tag, (packet or b"")[:40]))
    if want.get("turned"):
        rgb = im.convert("RGB")
        w, h = rgb.size
        far, near = rgb.getpixel((w - 4, h - 4)), rgb.getpixel((3, 3))
        check(far[0] > 200 and far[1] < 60 and (near[0] < 200 or near[1] > 60),
              "%s: not turned upright (bottom right %r, top left %r)" % (tag, far, near))
    if want.get("no_icc_anew") and (png or "full" in tag):
        check("icc_profile" not in im.info, "%s: a profile of %d bytes written" % (tag, len(im.info.get("icc_profile", b""))))
    if not png:
        # A header readers walk without a warning: each segment right after
        # the one before it, up to the scan (stray bytes are the photo's
        # damage, not copied into a file written).
        check(any(m == 0xDA for m, _, _ in walk(open(path, "rb").read())),
              "%s: the written file's segments cannot be walked to its scan" % tag)
    if want.get("app13"):
        data = open(path, "rb").read()
        if not png:
            count = sum(1 for m, _, _ in walk(data) if m == 0xED)
            check(count == want["app13"], "%s: %d APP13 segments, want %d" % (tag, count, want["app13"]))
    if want.get("alpha") and png:
        rgba = im.convert("RGBA")
        w, h = rgba.size
        check(rgba.getpixel((2, 2))[3] == 255 and rgba.getpixel((w - 3, 2))[3] == 0 and
              rgba.getpixel((w - 3, h - 3))[3] == 0,
              "%s: transparency lost: alpha %d on the left, %d on the right" %
              (tag, rgba.getpixel((2, 2))[3], rgba.getpixel((w - 3, 2))[3]))


# The ways out: their name, the arguments, and the output's extension.
WAYS = [
    ("png", [], "png"),
    ("full", ["--reencode"], "jpg"),
    ("keep", ["--keep-blocks"], "jpg"),
    ("splice", [], "jpg"),
]


def meta_segments(listed):
    return [s for s in listed if s.startswith("APP") or s == "COM"]


def check_order(tag, name, listed_in, listed_out, way):
    """The photo's own segments come out in its order: every one where the
    way keeps the photo's blocks, the splice also in their places about the
    frame header; the full way its metadata (not the JFIF header it
    writes itself) in the photo's order, after its own JFIF header."""
    if not name.endswith(".jpg") or not listed_out or listed_out[0].startswith(("IHDR", "PNG")):
        return
    got = meta_segments(listed_out)
    if way == "full" or (way == "splice" and "between-scans" in name):
        want = ["APP0"] + [s for s in meta_segments(listed_in) if s != "APP0"]
        if "between-scans" in name:
            want.insert(2, "APP2(ICC)")  # the profile now stands where readers look
    elif way == "keep" and "between-scans" in name:
        want = meta_segments(listed_in)
        want.insert(2, "APP2(ICC)")
    else:
        want = meta_segments(listed_in)
    if way == "full" and "icc-7-bytes" in name:
        want.remove("APP2(ICC)")  # a profile cut short is not written anew
    check(got == want, "%s: segments %s, want %s" % (tag, got, want))
    if way in ("splice", "keep") and "after-sof" in name:
        # Spliced (a baseline photo keeps its blocks so): every segment in
        # its place but the profile, just before the frame header, where
        # readers put a profile together.
        want = [s for s in listed_in if s != "APP2(ICC)"]
        want.insert(want.index("SOF0"), "APP2(ICC)")
        check(listed_out == want, "%s: the spliced file's segments %s, want %s" % (tag, listed_out, want))


def run_ways(folder, photos):
    """{(name, way, how): path} of every file written."""
    os.mkdir(os.path.join(folder, "in"))
    for name, (data, _) in photos.items():
        for where in (folder, os.path.join(folder, "in")):
            with open(os.path.join(where, name), "wb") as f:
                f.write(data)
    outputs = {}
    for way, args, ext in WAYS:
        for name in photos:
            out = "%s-%s.%s" % (os.path.splitext(name)[0], way, ext)
            r = run(folder, "--photo", name, *args, "--out", out)
            check(r.returncode == 0, "%s %s: exit %d, %r" % (name, way, r.returncode, r.stderr))
            if photos[name][1].get("no_icc_anew") and way == "png":
                check("colour profile is cut short (7 bytes)" in r.stderr, "%s %s: not said: %r" % (name, way, r.stderr))
            outputs[(name, way, "one photo")] = os.path.join(folder, out)
        batch = "batch-" + way
        r = run(folder, "--photo", "in", *args, "--format", ext, "--out-dir", batch)
        check(r.returncode == 0, "batch %s: exit %d, %r" % (way, r.returncode, r.stderr))
        for name in photos:
            outputs[(name, way, "batch")] = os.path.join(folder, batch, os.path.splitext(name)[0] + "." + ext)
    return outputs


def main():
    # The listing, in a folder kept: from the command line, or under CTest
    # from VAT_SEGMENTS_FOLDER.
    listing = len(sys.argv) > 3 and sys.argv[2] == "--list"
    kept = sys.argv[3] if listing else os.environ.get("VAT_SEGMENTS_FOLDER")
    listing = bool(kept)
    photos = make_photos()
    with tempfile.TemporaryDirectory(prefix="vat-segments-") as scratch:
        folder = kept or scratch
        os.makedirs(folder, exist_ok=True)
        outputs = run_ways(folder, photos)
        present = [p for p in outputs.values() if os.path.exists(p)]
        tags = exiftool_tags(present)
        listed_in = {name: segments_listed(os.path.join(folder, name)) for name in photos}
        rows = []
        for (name, way, how), path in sorted(outputs.items()):
            tag = "%s -> %s (%s)" % (name, way, how)
            if not os.path.exists(path):
                check(False, "%s: nothing written" % tag)
                continue
            png = path.endswith(".png")
            check_output(tag, path, photos[name][1], tags.get(os.path.abspath(path), {}), png)
            listed = segments_listed(path)
            check_order(tag, name, listed_in[name], listed, way)
            if how == "one photo":
                rows.append((name, way, " ".join(listed)))
        if listing:
            for name in photos:
                print("%s in: %s" % (name, " ".join(listed_in[name])))
                for n, way, listed in rows:
                    if n == name:
                        print("  %-7s %s" % (way, listed))


main()
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
