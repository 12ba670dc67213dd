#!/usr/bin/python3
"""addtext-render runs as a script sees them: a stopped run says so and
exits with 130 (Ctrl-C) or 143 (SIGTERM) after writing only whole files;
--out refuses a type it cannot write; a batch with photos of the same name
from different folders; paths in messages as they were given; the text
placed as a watermark (--gravity, --margin, --size in percent, --opacity)
on a landscape and a portrait photo, and refused or warned of when it lies
off the photo; photos with transparency (RGBA, grey + alpha, a palette or
grey or RGB with tRNS) kept in PNG and flattened for JPEG; metadata carried
as it is true of the written file (IPTC, XMP, profiles, broken EXIF, the
orientation from XMP and from an eXIf after the pixels), with a table of
what went in and what came out. Run by CTest;
argument: the build's bin folder. The photos are made here with Pillow.
"""
import io
import os
import re
import struct
import zlib
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image, IptcImagePlugin

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, *args], cwd=folder, capture_output=True, text=True, timeout=120)


def check_stopped_batch(folder):
    # Photos large enough that one takes a good part of a second on one
    # thread: the signal comes while most of them are still to do.
    src = os.path.join(folder, "many")
    os.mkdir(src)
    count = 24
    for i in range(count):
        Image.effect_noise((1600, 1200), 40).convert("RGB").save(os.path.join(src, "p%02d.jpg" % i), quality=85)
    for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        out = os.path.join(folder, "out-%d" % code)
        # Its own process group, as a script or a terminal starts it; the
        # signal goes to the whole group.
        p = subprocess.Popen([WINE_EXEC, EXE, "--text", "Stop", "--photo", "many", "--out-dir", out, "--format", "png",
                              "--threads", "1"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, start_new_session=True)
        deadline = time.time() + 120
        while time.time() < deadline and p.poll() is None and len(
                [f for f in os.listdir(out) if f.endswith(".png")] if os.path.isdir(out) else []) < 2:
            time.sleep(0.02)
        os.killpg(p.pid, sig)
        stdout, stderr = p.communicate(timeout=120)
        names = os.listdir(out)
        pngs = [f for f in names if f.endswith(".png")]
        lines = [l for l in stderr.splitlines() if "stopped" in l]
        check(p.returncode == code, "%s: exit %r, want %d (stderr %r)" % (sig.name, p.returncode, code, stderr))
        check(len(lines) == 1, "%s: want one line saying it stopped, got %r" % (sig.name, stderr))
        m = re.search(r"stopped: (\d+) of %d photos written" % count, stderr)
        check(m is not None and int(m.group(1)) == len(pngs),
              "%s: the line %r does not count the %d files written" % (sig.name, stderr, len(pngs)))
        check(2 <= len(pngs) < count, "%s: %d of %d written; the run did not stop" % (sig.name, len(pngs), count))
        check(len(names) == len(pngs), "%s: files left beside the photos: %r" % (sig.name, sorted(set(names) - set(pngs))))
        for name in pngs:
            try:
                im = Image.open(os.path.join(out, name))
                im.load()
            except Exception as e:  # a half-written file
                check(False, "%s: %s does not read: %s" % (sig.name, name, e))


def check_out_type_and_names(folder):
    Image.new("RGB", (64, 48), (40, 90, 160)).save(os.path.join(folder, "one.png"))
    for name in ("one.tif", "one.webp", "one.png.txt"):
        r = run(folder, "--text", "x", "--photo", "one.png", "--out", name)
        check(r.returncode == 2 and name in r.stderr and "PNG" in r.stderr,
              "--out %s: exit %d, %r; want a refusal naming it" % (name, r.returncode, r.stderr))
        check(not os.path.exists(os.path.join(folder, name)), "--out %s: a file was written" % name)
    for name in ("one-out.PNG", "one-out", "one-out.JPEG"):
        r = run(folder, "--text", "x", "--photo", "one.png", "--out", name)
        check(r.returncode == 0, "--out %s: exit %d %r" % (name, r.returncode, r.stderr))

    # Two folders with a photo of the same name each.
    for sub in ("a/day", "b/day"):
        os.makedirs(os.path.join(folder, sub))
        Image.new("RGB", (64, 48), (200, 90, 40)).save(os.path.join(folder, sub, "same.jpg"))
    r = run(folder, "--text", "x", "--photo", "a/day", "--photo", "b/day", "--out-dir", "flat")
    check(r.returncode == 1 and "--keep-folders" in r.stderr, "same names without --keep-folders: %r" % r.stderr)
    # The refused photo is named as it was given, with its own separators.
    check("b/day/same.jpg" in r.stderr and "\\" not in r.stderr and "Z:" not in r.stderr,
          "the path is not shown as given: %r" % r.stderr)
    check(os.listdir(os.path.join(folder, "flat")) == ["same.jpg"], "flat: %r" % os.listdir(os.path.join(folder, "flat")))
    r = run(folder, "--text", "x", "--photo", "a/day", "--photo", "b/day", "--photo", "one.png", "--out-dir", "tree",
            "--keep-folders")
    check(r.returncode == 0, "--keep-folders: exit %d %r" % (r.returncode, r.stderr))
    for rel in ("a/day/same.jpg", "b/day/same.jpg", "one.png"):
        check(os.path.isfile(os.path.join(folder, "tree", rel)), "--keep-folders: no tree/%s" % rel)
    check("wrote 3 of 3 photos" in r.stdout, "--keep-folders: %r" % r.stdout)
    # A photo that is not a picture is named as given and not counted as written.
    with open(os.path.join(folder, "a", "day", "broken.jpg"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0 not a photo")
    r = run(folder, "--text", "x", "--photo", "a/day/", "--out-dir", "again")
    check(r.returncode == 1 and "a/day/broken.jpg" in r.stderr and "wrote 1 of 2 photos" in r.stdout,
          "a broken photo in a batch: %r %r" % (r.stdout, r.stderr))


def ink_box(path, threshold=40):
    """The box of the pixels brighter than `threshold` (the white text on a
    black photo): left, top, right, bottom (exclusive)."""
    im = Image.open(path).convert("L")
    return im.size, im.point(lambda v: 255 if v > threshold else 0).getbbox()


def placed(stdout):
    m = re.search(r"placed at \((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)", stdout)
    return tuple(map(int, m.groups())) if m else None


def check_placement(folder):
    os.mkdir(os.path.join(folder, "mix"))
    # Landscape and portrait, the second's shorter side twice the first's.
    Image.new("RGB", (900, 600), (0, 0, 0)).save(os.path.join(folder, "mix", "land.png"))
    Image.new("RGB", (1200, 1800), (0, 0, 0)).save(os.path.join(folder, "mix", "port.jpg"), quality=95)
    white = ("--color", "#FFFFFF", "--shadow-offset", "0,0")

    # The nine places on one photo, the margin in pixels: the box the tool
    # reports against the edges it goes to.
    r = run(folder, "--text", "Sig", "--photo", "mix/land.png", "--size", "40", *white, "--out", "c.png")
    box = placed(r.stdout)
    bw, bh = box[2] - box[0], box[3] - box[1]
    m = 17
    table = {
        "north-west": (m, m), "north": ((900 - bw) // 2, m), "north-east": (900 - m - bw, m),
        "west": (m, (600 - bh) // 2), "centre": ((900 - bw) // 2, (600 - bh) // 2), "east": (900 - m - bw, (600 - bh) // 2),
        "south-west": (m, 600 - m - bh), "south": ((900 - bw) // 2, 600 - m - bh), "SouthEast": (900 - m - bw, 600 - m - bh),
    }
    for gravity, (left, top) in table.items():
        r = run(folder, "--text", "Sig", "--photo", "mix/land.png", "--size", "40", *white, "--gravity", gravity,
                "--margin", str(m), "--out", "g.png")
        check(r.returncode == 0 and placed(r.stdout) == (left, top, left + bw, top + bh),
              "--gravity %s: placed %r, want %r (%s)" % (gravity, placed(r.stdout), (left, top), r.stderr))
        (w, h), ink = ink_box(os.path.join(folder, "g.png"))
        check(ink is not None and left <= ink[0] and ink[2] <= left + bw and top <= ink[1] and ink[3] <= top + bh,
              "--gravity %s: the text %r is not in its box" % (gravity, ink))

    # One batch, the margin and the size as percentages: the same corner at
    # the same relative size on both photos.
    r = run(folder, "--text", "Sig", "--photo", "mix", *white, "--gravity", "south-east", "--margin", "4%",
            "--size", "8%", "--out-dir", "marked", "--format", "png")
    check(r.returncode == 0, "percent batch: %d %r" % (r.returncode, r.stderr))
    boxes = {}
    for name, short in (("land", 600), ("port", 1200)):
        (w, h), ink = ink_box(os.path.join(folder, "marked", name + ".png"))
        gap_right, gap_bottom = w - ink[2], h - ink[3]
        margin, size = short * 4 // 100, short * 8 // 100
        check(margin <= gap_right <= margin + size // 8 + 2 and margin <= gap_bottom <= margin + size // 8 + 2,
              "%s: the text ends %d, %d pixels from the corner; margin %d" % (name, gap_right, gap_bottom, margin))
        boxes[name] = (gap_right, gap_bottom, ink[2] - ink[0], ink[3] - ink[1])
    for k, what in enumerate(("right gap", "bottom gap", "width", "height")):
        check(abs(boxes["port"][k] - 2 * boxes["land"][k]) <= 3,
              "%s %d on the portrait, not twice the landscape's %d" % (what, boxes["port"][k], boxes["land"][k]))

    # --opacity 50: white text over black comes out half way.
    r = run(folder, "--text", "Sig", "--photo", "mix/land.png", "--size", "80", *white, "--opacity", "50",
            "--out", "half.png")
    brightest = max(Image.open(os.path.join(folder, "half.png")).convert("L").getdata())
    check(r.returncode == 0 and abs(brightest - 128) <= 1, "--opacity 50: brightest %d, want 128" % brightest)

    # Off the photo: an error naming it, no file; partly off: a warning.
    for out in ("off.png", "off.jpg"):
        r = run(folder, "--text", "Sig", "--photo", "mix/land.png", "--at", "-400,300", "--out", out)
        check(r.returncode == 1 and "'mix/land.png'" in r.stderr and "outside" in r.stderr,
              "text off the photo (%s): %d %r" % (out, r.returncode, r.stderr))
        check(not os.path.exists(os.path.join(folder, out)), "text off the photo: %s was written" % out)
    r = run(folder, "--text", "Sig", "--photo", "mix/", "--at", "5,300", "--out-dir", "partly")
    check(r.returncode == 0 and r.stderr.count("warning") == 2 and "mix/port.jpg" in r.stderr,
          "text partly off the photos: %d %r" % (r.returncode, r.stderr))
    r = run(folder, "--text", "Sig", "--photo", "mix/", "--at", "5,-300", "--out-dir", "never")
    check(r.returncode == 1 and "mix/land.png" in r.stderr and os.listdir(os.path.join(folder, "never")) == [],
          "text off the photos in a batch: %d %r" % (r.returncode, r.stderr))
    r = run(folder, "--text", "Sig", "--at", "5,5", "--gravity", "north", "--out", "x.png")
    check(r.returncode == 2 and "--gravity" in r.stderr, "--at with --gravity: %d %r" % (r.returncode, r.stderr))
    for bad in (("--gravity", "up"), ("--margin", "3%"), ("--size", "0%"), ("--size", "101%"), ("--opacity", "101"),
                ("--background", "white")):
        r = run(folder, "--text", "Sig", *bad, "--out", "x.png")
        check(r.returncode == 2 and bad[0] in r.stderr and not os.path.exists(os.path.join(folder, "x.png")),
              "%s %s: %d %r" % (bad + (r.returncode, r.stderr)))


def transparent_photos(folder):
    """name -> (file, the output mode Pillow should read, alpha at (x, y)):
    the left half fully transparent over red, the right half opaque, but a
    band at the bottom half transparent."""
    w, h = 160, 100
    made = {}
    rgba = Image.new("RGBA", (w, h), (255, 0, 0, 0))
    for y in range(h):
        for x in range(w // 2, w):
            rgba.putpixel((x, y), (0, 0, 255, 255 if y < 80 else 128))
    rgba.save(os.path.join(folder, "rgba.png"))
    made["rgba.png"] = "RGBA"
    la = Image.new("LA", (w, h), (90, 0))
    for y in range(h):
        for x in range(w // 2, w):
            la.putpixel((x, y), (200, 255 if y < 80 else 128))
    la.save(os.path.join(folder, "grey-alpha.png"))
    made["grey-alpha.png"] = "LA"
    pal = Image.new("P", (w, h), 0)
    pal.putpalette([255, 0, 0, 0, 0, 255, 0, 255, 0] + [0] * 759)
    for y in range(h):
        for x in range(w // 2, w):
            pal.putpixel((x, y), 1 if y < 80 else 2)
    pal.save(os.path.join(folder, "palette.png"), transparency=bytes([0, 255, 128]))
    made["palette.png"] = "RGBA"
    grey = Image.new("L", (w, h), 7)
    for y in range(h):
        for x in range(w // 2, w):
            grey.putpixel((x, y), 200)
    grey.save(os.path.join(folder, "grey-trns.png"), transparency=7)
    made["grey-trns.png"] = "LA"
    rgb = Image.new("RGB", (w, h), (255, 0, 0))
    for y in range(h):
        for x in range(w // 2, w):
            rgb.putpixel((x, y), (0, 0, 255))
    rgb.save(os.path.join(folder, "rgb-trns.png"), transparency=(255, 0, 0))
    made["rgb-trns.png"] = "RGBA"
    return made


def check_transparency(folder):
    src = os.path.join(folder, "clear")
    os.mkdir(src)
    made = transparent_photos(src)
    # White text, white shadow under it, on the transparent left half.
    text = ("--text", "Aa", "--size", "30", "--color", "#FFFFFF", "--shadow", "0", "--shadow-offset", "0,0",
            "--at", "40,30")
    for name, mode in made.items():
        inp = Image.open(os.path.join(src, name)).convert("RGBA")
        r = run(folder, *text, "--photo", "clear/" + name, "--out", "t.png")
        check(r.returncode == 0, "%s: %d %r" % (name, r.returncode, r.stderr))
        out = Image.open(os.path.join(folder, "t.png"))
        check(out.mode == mode, "%s: written as %s, want %s" % (name, out.mode, mode))
        got = out.convert("RGBA")
        box = placed(r.stdout)
        differ = 0
        text_alpha = 0
        not_white = 0
        for y in range(100):
            for x in range(160):
                a = got.getpixel((x, y))
                inside = box[0] <= x < box[2] and box[1] <= y < box[3]
                if not inside:
                    differ += a[3] != inp.getpixel((x, y))[3] or (a[3] and a[:3] != inp.getpixel((x, y))[:3])
                elif a[3]:
                    text_alpha = max(text_alpha, a[3])
                    not_white += a[:3] != (255, 255, 255)
        check(differ == 0, "%s: %d pixels outside the text changed colour or alpha" % (name, differ))
        check(text_alpha == 255 and not_white == 0,
              "%s: the text over the clear half: alpha up to %d, %d pixels not its colour" % (name, text_alpha, not_white))

    # JPEG: flattened onto white, or the --background, and said once.
    r = run(folder, *text, "--photo", "clear/", "--out-dir", "flat", "--format", "jpg")
    check(r.returncode == 0 and r.stderr.count("flattened onto white") == 1,
          "a batch of transparent photos to JPEG: the note %d times: %r" % (r.stderr.count("flattened"), r.stderr))
    for bg, colour in (("white", (255, 255, 255)), ("green", (0, 255, 0))):
        args = ("--background", "#00FF00") if bg == "green" else ()
        r = run(folder, "--text", "x", "--size", "8", "--at", "155,5", "--photo", "clear/rgba.png", *args,
                "--out", "f.jpg")
        check(r.returncode == 0 and r.stderr.count("flattened") == 1, "flattened onto %s: %r" % (bg, r.stderr))
        im = Image.open(os.path.join(folder, "f.jpg")).convert("RGB")
        for (x, y), want in (((20, 50), colour), ((120, 40), (0, 0, 255)),
                             ((120, 90), tuple((c + w) // 2 for c, w in zip((0, 0, 255), colour)))):
            got = im.getpixel((x, y))
            check(max(abs(a - b) for a, b in zip(got, want)) <= 6,
                  "onto %s: pixel (%d,%d) is %r, want %r" % (bg, x, y, got, want))


def icc_header(space):
    """A profile of 132 bytes: the header (size, "acsp", the colour space)
    and an empty tag table; enough for readers to tell its colour space."""
    h = bytearray(132)
    struct.pack_into(">I", h, 0, 132)
    h[12:16] = b"mntr"
    h[16:20] = space
    h[20:24] = b"XYZ "
    h[36:40] = b"acsp"
    return bytes(h)


def xmp_packet(orientation=None, rights="(c) Ana Photographer"):
    attr = ' tiff:Orientation="%d"' % orientation if orientation else ""
    return ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
            '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""'
            ' xmlns:tiff="http://ns.adobe.com/tiff/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"%s>'
            '<dc:rights>%s</dc:rights></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>'
            % (attr, rights)).encode()


def iptc_payload():
    # Photoshop image resource 0x0404 holding the IPTC record: copyright
    # notice (2:116) and caption (2:120).
    record = b""
    for tag, text in ((116, b"Ana Photographer"), (120, b"Lake at dusk")):
        record += b"\x1c\x02" + bytes([tag]) + struct.pack(">H", len(text)) + text
    if len(record) % 2:
        record += b"\0"
    return b"Photoshop 3.0\0" + b"8BIM" + struct.pack(">H", 0x0404) + b"\0\0" + struct.pack(">I", len(record)) + record


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png_with(im, before_idat=b"", after_idat=b""):
    buf = io.BytesIO()
    im.save(buf, "PNG")
    data = buf.getvalue()
    at = data.index(b"IDAT") - 4
    end = data.index(b"IEND") - 4
    return data[:at] + before_idat + data[at:end] + after_idat + data[end:]


def tiff_orientation(value):
    exif = Image.Exif()
    exif[0x0112] = value
    exif[0x010F] = "PillowCam"
    return exif.tobytes()[6:] if exif.tobytes().startswith(b"Exif") else exif.tobytes()


def meta_photos(folder):
    """The table of photos: name -> (what it carries, what each output must show)."""
    w, h = 120, 80
    base = Image.new("RGB", (w, h), (180, 120, 60))
    made = {}

    def jpeg_with(name, segments, image=base, **save):
        buf = io.BytesIO()
        image.save(buf, "JPEG", quality=95, **save)
        data = buf.getvalue()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data[:2] + b"".join(segments) + data[2:])

    jpeg_with("xmp-iptc.jpg", [segment(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + xmp_packet(6)),
                               segment(0xED, iptc_payload())])
    made["xmp-iptc.jpg"] = dict(size=(h, w), xmp=True, iptc=True, icc=None)
    # The profile, then an Adobe segment whose length is 2 short: what
    # follows it is not a marker.
    jpeg_with("icc-short-adobe.jpg", [segment(0xE2, b"ICC_PROFILE\0\1\1" + icc_header(b"RGB ")),
                                      b"\xff\xee\x00\x0cAdobe\0\x64\x00\x00\x00\x00\x01"])
    made["icc-short-adobe.jpg"] = dict(size=(w, h), icc=icc_header(b"RGB "))
    jpeg_with("cmyk.jpg", [], image=base.convert("CMYK"), icc_profile=icc_header(b"CMYK"))
    made["cmyk.jpg"] = dict(size=(w, h), icc=None)
    with open(os.path.join(folder, "broken-exif.png"), "wb") as f:
        f.write(png_with(base, before_idat=png_chunk(b"eXIf", b"II*\0\xff\xff\xff\x7f\1\0")))
    made["broken-exif.png"] = dict(size=(w, h), exif=None, warning="EXIF")
    with open(os.path.join(folder, "exif-after-pixels.png"), "wb") as f:
        f.write(png_with(base, after_idat=png_chunk(b"eXIf", tiff_orientation(6))))
    made["exif-after-pixels.png"] = dict(size=(h, w), exif=1)
    xmp = b"XML:com.adobe.xmp\0\0\0\0\0" + xmp_packet(8)
    with open(os.path.join(folder, "xmp-orient.png"), "wb") as f:
        f.write(png_with(base, before_idat=png_chunk(b"iTXt", xmp)))
    made["xmp-orient.png"] = dict(size=(h, w), xmp=True)
    return made


def xmp_of(im):
    prefix = b"http://ns.adobe.com/xap/1.0/\0"
    for marker, data in getattr(im, "applist", []):
        if marker == "APP1" and data.startswith(prefix):
            return data[len(prefix):]
    text = im.info.get("XML:com.adobe.xmp")
    return text.encode() if isinstance(text, str) else text


def check_metadata(folder):
    src = os.path.join(folder, "meta")
    os.mkdir(src)
    made = meta_photos(src)
    rows = []
    # A batch to each type (composed whole), and single JPEG photos to JPEG
    # (streamed band by band): each their own way to the writers.
    for kind, single in (("png", False), ("jpg", False), ("jpg", True)):
        outputs = {}
        if single:
            for name in made:
                if name.endswith(".jpg"):
                    outputs[name] = os.path.join(folder, "single-" + name)
                    r = run(folder, "--text", "m", "--size", "10", "--photo", "meta/" + name, "--out", outputs[name])
                    check(r.returncode == 0, "%s to JPEG: %d %r" % (name, r.returncode, r.stderr))
        else:
            r = run(folder, "--text", "m", "--size", "10", "--photo", "meta/", "--out-dir", "meta-" + kind,
                    "--format", kind)
            check(r.returncode == 0, "metadata batch to %s: %d %r" % (kind, r.returncode, r.stderr))
            check(("broken-exif.png: the EXIF block does not parse" in r.stderr) == (kind == "png"),
                  "broken EXIF to %s: %r" % (kind, r.stderr))
            for name in made:
                outputs[name] = os.path.join(folder, "meta-" + kind, os.path.splitext(name)[0] + "." + kind)
        for name, out in sorted(outputs.items()):
            want = made[name]
            kind_shown = kind + (" (one photo)" if single else "")
            im = Image.open(out)
            im.load()
            exif = im.getexif()
            xmp = xmp_of(im)
            iptc = IptcImagePlugin.getiptcinfo(im) if kind == "jpg" else None
            tag = "%s -> %s" % (name, kind_shown)
            check(im.size == want["size"], "%s: size %r, want %r (upright)" % (tag, im.size, want["size"]))
            if "icc" in want:
                check(im.info.get("icc_profile") == want["icc"], "%s: profile %r" % (tag, im.info.get("icc_profile")))
            if want.get("xmp"):
                check(xmp is not None and b"Ana Photographer" in xmp, "%s: XMP not carried" % tag)
                check(xmp is not None and b'tiff:Orientation="6"' not in xmp and b'tiff:Orientation="8"' not in xmp,
                      "%s: XMP orientation not reset" % tag)
            if want.get("iptc") and kind == "jpg":
                check(iptc is not None and iptc.get((2, 116)) == b"Ana Photographer" and
                      iptc.get((2, 120)) == b"Lake at dusk", "%s: IPTC %r" % (tag, iptc))
            if "exif" in want:
                got = exif.get(0x0112) if len(exif) else None
                if want["exif"] is None and kind == "png":
                    check("exif" not in im.info, "%s: the broken EXIF was copied" % tag)
                elif want["exif"] is not None:
                    check(got == want["exif"], "%s: orientation %r" % (tag, got))
            rows.append((name, kind_shown, im.mode, "%dx%d" % im.size,
                         "profile " + (im.info["icc_profile"][16:20].decode() if im.info.get("icc_profile") else "-"),
                         "EXIF orient. %s" % (exif.get(0x0112) if len(exif) else "-"),
                         "XMP " + ("yes" if xmp else "-"), "IPTC " + ("yes" if iptc else "-")))
    print("what went in and what came out:")
    for row in rows:
        print("  %-22s -> %-15s %-5s %-7s %-13s %-17s %-8s %s" % row)


with tempfile.TemporaryDirectory(prefix="vat-runs-") as folder:
    check_out_type_and_names(folder)
    check_placement(folder)
    check_transparency(folder)
    check_metadata(folder)
    check_stopped_batch(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
