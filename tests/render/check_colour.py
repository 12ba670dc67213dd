#!/usr/bin/python3
"""Colours through addtext-render as a colour-managed viewer shows them.

A CMYK or YCCK photo comes out as the sRGB a colour-managed conversion
gives: through its own profile, or the standard CMYK profile (Artifex's
SWOP profile) when it carries none, relative colorimetric with black point
compensation, Adobe's inverted CMYK read as such. Each is held against
Pillow's ImageCms (Little CMS) on the same profile: mean CIEDE2000 over the
picture, with the naive formula's figure beside it.

The text's colour is sRGB: on a photo whose profile is Adobe RGB or Display
P3 it is converted into the photo's space on every way out (PNG, the full
JPEG way, the kept blocks, the splice, a batch), so that read through the
photo's profile it is the colour given; a peer composing the numbers as they
are (Pillow, here for real) is off by the figure printed beside ours.
--color-space photo takes the numbers as they are; a photo with an sRGB
profile or none gets them unchanged. A grey photo with a grey profile that
a coloured text makes colour is written in sRGB converted from it. Run by CTest; argument: the build's bin
folder. The photos and profiles are made here (colour_science.py).
"""
import io
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageCms, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from colour_science import ADOBE_RGB, DISPLAY_P3, SRGB, de2000, grey_icc, mean_de  # noqa: E402

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
STANDARD_CMYK = "/usr/share/color/icc/ghostscript/default_cmyk.icc"
PS_CMYK = "/usr/share/color/icc/ghostscript/ps_cmyk.icc"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, *args], cwd=folder, capture_output=True, text=True, timeout=120)


def scene(w, h):
    """Smooth ramps of every hue and lightness, as a photo's colours go."""
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x * 255 // (w - 1), (y * 255 // (h - 1) + x) % 256, (x + 2 * y) * 255 // (w + 2 * h))
    return im


def adobe_segment(data):
    """The offset of the transform byte of a JPEG's Adobe APP14 segment."""
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF and data[i + 1] != 0xDA:
        length = data[i + 2] << 8 | data[i + 3]
        if data[i + 1] == 0xEE and data[i + 4:i + 9] == b"Adobe":
            return i, 2 + length
        i += 2 + length
    return None, 0


def ycck_of(cmyk_inverted):
    """A CMYK picture as Adobe's inverted values, recoded as YCCK stores
    it: the CMY's complement (an RGB) as YCbCr, K as it is."""
    out = Image.new("CMYK", cmyk_inverted.size)
    src, dst = cmyk_inverted.load(), out.load()
    for y in range(out.size[1]):
        for x in range(out.size[0]):
            c, m, yy, k = src[x, y]
            r, g, b = 255 - c, 255 - m, 255 - yy
            lum = 0.299 * r + 0.587 * g + 0.114 * b
            cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
            cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
            dst[x, y] = tuple(min(255, max(0, round(v))) for v in (lum, cb, cr, k))
    return out


def cmyk_jpeg(values, icc=None, adobe=True, ycck=False):
    """A 4:4:4 JPEG holding `values` (Adobe's inverted CMYK, as Pillow's
    CMYK mode means them) as CMYK, or as YCCK, or, without Adobe's segment,
    as plain CMYK values (then 0 is no ink)."""
    stored = ycck_of(values) if ycck else values
    b = io.BytesIO()
    # Pillow inverts CMYK as it writes: what it is given is the inverted
    # form, so the file holds `stored`.
    kwargs = {"icc_profile": icc} if icc else {}
    stored.save(b, "JPEG", quality=95, subsampling=0, **kwargs)
    data = bytearray(b.getvalue())
    at, size = adobe_segment(data)
    assert at is not None, "Pillow wrote no Adobe segment"
    if ycck:
        data[at + 15] = 2  # the transform: YCCK
    if not adobe:
        del data[at:at + size]
    return bytes(data)


def check_cmyk(folder):
    """CMYK and YCCK photos through their profiles, against ImageCms."""
    srgb = ImageCms.createProfile("sRGB")
    standard = ImageCms.getOpenProfile(STANDARD_CMYK)
    ps = ImageCms.getOpenProfile(PS_CMYK)
    picture = scene(96, 64)
    # The photo's CMYK values, separated as a print workflow would: through
    # the standard profile, so black comes from K as well.
    values = ImageCms.profileToProfile(picture, srgb, standard, renderingIntent=ImageCms.Intent.PERCEPTUAL,
                                       outputMode="CMYK")
    ps_bytes = open(PS_CMYK, "rb").read()
    rgb_icc = ADOBE_RGB.icc()
    cases = [
        # name, file, the profile the reference converts through, note words, values are inverted
        ("CMYK, own profile", cmyk_jpeg(values, icc=ps_bytes), ps, "the photo's own profile ('Artifex PS CMYK Profile')",
         True),
        ("CMYK, no profile", cmyk_jpeg(values), standard, "the standard CMYK profile ('Artifex CMYK SWOP Profile', "
         "built in): the photo carries none", True),
        ("CMYK, an RGB profile", cmyk_jpeg(values, icc=rgb_icc), standard,
         "the standard CMYK profile ('Artifex CMYK SWOP Profile', built in): the photo's profile is for RGB colours",
         True),
        ("YCCK, own profile", cmyk_jpeg(values, icc=ps_bytes, ycck=True), ps, "the photo's own profile", True),
        ("YCCK, no profile", cmyk_jpeg(values, ycck=True), standard, "the standard CMYK profile", True),
        ("CMYK without Adobe's segment", cmyk_jpeg(values, adobe=False), standard, "the standard CMYK profile", False),
    ]
    rows = []
    for name, data, profile, note, inverted in cases:
        path = os.path.join(folder, "cmyk.jpg")
        with open(path, "wb") as f:
            f.write(data)
        decoded = Image.open(io.BytesIO(data))
        decoded.load()
        check(decoded.mode == "CMYK", "%s: Pillow reads it as CMYK" % name)
        # Pillow reads every CMYK JPEG as Adobe's inverted form: a file
        # without Adobe's segment holds plain values.
        ink = decoded if inverted else Image.merge("CMYK", [ImageChops.invert(c) for c in decoded.split()])
        reference = ImageCms.applyTransform(ink, ImageCms.buildTransform(
            profile, srgb, "CMYK", "RGB", renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC,
            flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"]))
        # The formula without a profile, on the values as the file stores
        # them, taken as Adobe's inverted form (255 is no ink).
        naive = Image.new("RGB", decoded.size)
        npx, dpx = naive.load(), decoded.load()
        for y in range(naive.size[1]):
            for x in range(naive.size[0]):
                c, m, yy, k = (255 - v for v in dpx[x, y])
                npx[x, y] = tuple((2 * v * k + 255) // 510 for v in (c, m, yy))
        for out in ("out.png", "out.jpg"):
            r = run(folder, "--photo", "cmyk.jpg", "--text", "x", "--opacity", "0", "--out", out)
            check(r.returncode == 0, "%s to %s: exit %d: %s" % (name, out, r.returncode, r.stderr))
            if r.returncode != 0:
                continue
            check("note: 'cmyk.jpg': the CMYK colours are converted to sRGB through " + note in r.stderr,
                  "%s to %s: the note names the profile: %s" % (name, out, r.stderr))
            check("written without a profile (sRGB)" in r.stderr, "%s: says what the file holds" % name)
            written = Image.open(os.path.join(folder, out))
            check(written.mode == "RGB" and not written.info.get("icc_profile"),
                  "%s to %s: sRGB without a profile (%s, %s)" % (name, out, written.mode,
                                                               bool(written.info.get("icc_profile"))))
            written = written.convert("RGB")
            after = mean_de(SRGB, list(reference.getdata()), SRGB, list(written.getdata()))
            # The same decoder and the same library: the PNG is within a
            # rounding of the reference; the JPEG adds its own loss.
            limit = 0.05 if out == "out.png" else 0.8
            check(after < limit, "%s to %s: mean dE00 %.3f from ImageCms's, more than %.2f" % (name, out, after, limit))
            if out == "out.png":
                before = mean_de(SRGB, list(reference.getdata()), SRGB, list(naive.getdata()))
                diff = sum(abs(a - b) for p, q in zip(reference.getdata(), naive.getdata()) for a, b in zip(p, q))
                rows.append([name, before, diff / (3 * naive.size[0] * naive.size[1]), after, float("nan")])
            elif rows and rows[-1][0] == name:
                rows[-1][4] = after
    print("CMYK photos against ImageCms on the same profile, 96x64: the formula without a profile (as written")
    print("before) and ours, PNG and JPEG (quality 92) out; mean CIEDE2000, and the formula's mean difference")
    print("in RGB steps of 255:")
    print("| %-28s | %12s | %15s | %13s | %14s |" % ("photo", "formula dE00", "formula |d| RGB", "ours PNG dE00",
                                                     "ours JPEG dE00"))
    print("|%s|%s|%s|%s|%s|" % ("-" * 30, "-" * 14, "-" * 17, "-" * 15, "-" * 16))
    for name, before, diff, after, jpeg in rows:
        print("| %-28s | %12.2f | %15.1f | %13.3f | %14.3f |" % (name, before, diff, after, jpeg))


def colour_name(c):
    return "#%02X%02X%02X" % c


TEXT_COLOURS = (("red", (255, 0, 0)), ("skin", (224, 172, 138)), ("grey", (128, 128, 128)))
BACKGROUND = (90, 140, 200)


def centre_box(stdout):
    """The middle fifth of the text box the run placed, inside the glyph."""
    m = re.search(r"placed at \((-?\d+),(-?\d+)\)-\((-?\d+),(-?\d+)\)", stdout)
    if not m:
        return None
    left, top, right, bottom = (int(v) for v in m.groups())
    w, h = right - left, bottom - top
    return (left + w * 2 // 5, top + h * 2 // 5, right - w * 2 // 5, bottom - h * 2 // 5)


def mean_colour(path, box):
    pixels = list(Image.open(path).convert("RGB").crop(box).getdata())
    return tuple(round(sum(p[i] for p in pixels) / len(pixels)) for i in range(3))


def text_centre(folder, out, stdout):
    """The mean colour of the middle of the text the run placed."""
    box = centre_box(stdout)
    return mean_colour(os.path.join(folder, out), box) if box else None


WAYS = [
    # name, photo, output, arguments, the path --timings must name
    ("PNG", "photo.png", "out.png", [], "decoded and encoded anew"),
    ("full JPEG", "photo.jpg", "out.jpg", ["--reencode"], "decoded and encoded anew"),
    ("kept blocks", "photo.jpg", "out.jpg", ["--keep-blocks"], "the photo's own blocks kept"),
    ("splice", "photo.jpg", "out.jpg", [], "spliced"),
]


def photo_files(folder, icc):
    kwargs = {"icc_profile": icc} if icc else {}
    im = Image.new("RGB", (240, 160), BACKGROUND)
    im.save(os.path.join(folder, "photo.png"), **kwargs)
    im.save(os.path.join(folder, "photo.jpg"), quality=95, **kwargs)


def render(folder, colour, *args):
    return run(folder, "--text", "\u2588", "--size", "80", "--shadow-offset", "0,0", "--color", colour_name(colour),
               "--timings", *args)


def check_text_colours(folder):
    srgb = ImageCms.createProfile("sRGB")
    table = []
    for space in (ADOBE_RGB, DISPLAY_P3):
        icc = space.icc()
        photo_files(folder, icc)
        target = ImageCms.ImageCmsProfile(io.BytesIO(icc))
        for cname, colour in TEXT_COLOURS:
            expected = ImageCms.profileToProfile(Image.new("RGB", (1, 1), colour), srgb, target,
                                                 renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC).getpixel((0, 0))
            # A peer composes the numbers as they are: Pillow, for real.
            peer = Image.open(os.path.join(folder, "photo.png")).convert("RGB")
            ImageDraw.Draw(peer).rectangle((80, 40, 160, 120), fill=colour)
            peer_centre = peer.getpixel((120, 80))
            peer_de = de2000(SRGB.lab(colour), space.lab(peer_centre))
            ours = []
            box = None
            for way, photo, out, args, path in WAYS:
                what = "%s text on %s, %s" % (cname, space.name, way)
                r = render(folder, colour, "--photo", photo, "--out", out, *args)
                check(r.returncode == 0, "%s: exit %d: %s" % (what, r.returncode, r.stderr))
                if r.returncode != 0:
                    continue
                check("path: " + path in r.stderr or (path == "spliced" and "spliced" in r.stderr),
                      "%s: took its way: %s" % (what, r.stderr))
                box = centre_box(r.stdout)
                got = mean_colour(os.path.join(folder, out), box) if box else None
                check(got is not None, "%s: placed: %s" % (what, r.stdout))
                if got is None:
                    continue
                # The PNG holds the converted numbers exactly (up to the
                # 8-bit steps); a JPEG's colour planes round them by a step
                # or so (1.14 measured, skin on Display P3, the kept blocks).
                limit = 0.35 if out.endswith(".png") else 1.5
                de_ref = de2000(space.lab(expected), space.lab(got))
                check(de_ref < limit, "%s: %s, ImageCms gives %s: dE00 %.2f over %.2f" % (what, got, expected, de_ref,
                                                                                          limit))
                written = Image.open(os.path.join(folder, out))
                check(written.info.get("icc_profile") == icc, "%s: the photo's profile is kept" % what)
                ours.append((out.endswith(".png"), de2000(SRGB.lab(colour), space.lab(got))))
            # A batch: the PNG and the JPEG photo at once.
            r = render(folder, colour, "--photo", "photo.png", "--photo", "photo.jpg", "--out-dir", "batch")
            check(r.returncode == 0, "%s text on %s, batch: %s" % (cname, space.name, r.stderr))
            for name in ("photo.png", "photo.jpg"):
                if r.returncode != 0 or box is None:
                    break
                got = mean_colour(os.path.join(folder, "batch", name), box)
                limit = 0.35 if name.endswith(".png") else 1.5
                de_ref = de2000(space.lab(expected), space.lab(got))
                check(de_ref < limit, "%s text on %s, batch %s: %s, ImageCms gives %s: dE00 %.2f" % (
                    cname, space.name, name, got, expected, de_ref))
            # --color-space photo: the numbers as they are.
            r = render(folder, colour, "--photo", "photo.png", "--out", "out.png", "--color-space", "photo")
            got = text_centre(folder, "out.png", r.stdout) if r.returncode == 0 else None
            check(got == colour, "%s text on %s, --color-space photo: %s, not the numbers given" % (cname, space.name,
                                                                                                  got))
            png = max([d for p, d in ours if p] or [float("nan")])
            jpeg = max([d for p, d in ours if not p] or [float("nan")])
            table.append((space.name, cname, colour, expected, png, jpeg, peer_de))
    print()
    print("The text's colour as a colour-managed viewer shows it: CIEDE2000 from the sRGB colour given, read")
    print("through the photo's profile. Ours: PNG, and the largest of the full JPEG way, the kept blocks and")
    print("the splice (the photo's JPEG quality 95 rounds the colour planes). Pillow, ImageMagick and sharp")
    print("compose the numbers as they are: 'as they are', measured on Pillow's:")
    print("| %-24s | %-5s | %-8s | %-15s | %8s | %9s | %12s |" % ("photo", "text", "given", "written (ours)", "ours PNG",
                                                                 "ours JPEG", "as they are"))
    print("|%s|%s|%s|%s|%s|%s|%s|" % ("-" * 26, "-" * 7, "-" * 10, "-" * 17, "-" * 10, "-" * 11, "-" * 14))
    for space, cname, colour, expected, png, jpeg, peer in table:
        print("| %-24s | %-5s | %-8s | %-15s | %8.2f | %9.2f | %12.2f |" % (space, cname, colour_name(colour),
                                                                            str(expected), png, jpeg, peer))


def check_srgb_unchanged(folder):
    """A photo with an sRGB profile (Little CMS's own, or one another tool
    made) or none gets the numbers given, exactly."""
    profiles = [("no profile", None), ("Little CMS's sRGB", ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB"))
                                       .tobytes()), ("another sRGB profile", SRGB.icc())]
    for name, icc in profiles:
        photo_files(folder, icc)
        for cname, colour in TEXT_COLOURS:
            r = render(folder, colour, "--photo", "photo.png", "--out", "out.png")
            got = text_centre(folder, "out.png", r.stdout) if r.returncode == 0 else None
            check(got == colour, "%s text on a photo with %s: %s, not the numbers given" % (cname, name, got))
            check("note:" not in r.stderr, "%s: nothing to say: %s" % (name, r.stderr))


def check_grey_made_colour(folder):
    """A grey photo with a grey profile (gamma 2.2) under a red text is
    written in sRGB: away from the text each level is the sRGB ImageCms
    gives for it; a grey text leaves it grey with its profile."""
    icc = grey_icc(2.2, "Grey gamma 2.2 (test)")
    grey = Image.new("L", (240, 160))
    grey.putdata([(x * 255 // 239) for y in range(160) for x in range(240)])
    grey.save(os.path.join(folder, "grey.png"), icc_profile=icc)
    grey.save(os.path.join(folder, "grey.jpg"), quality=95, icc_profile=icc)
    reference = ImageCms.profileToProfile(grey, ImageCms.ImageCmsProfile(io.BytesIO(icc)),
                                          ImageCms.createProfile("sRGB"),
                                          renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC, outputMode="RGB")
    # The top rows, away from the text in the middle. Measured: 0 (PNG),
    # 0.022 (JPEG at quality 92); the levels left as they are: 0.53.
    band = (0, 0, 240, 24)
    want = list(reference.crop(band).getdata())
    for photo, out, args, limit in (("grey.png", "out.png", [], 0.01), ("grey.jpg", "out.jpg", ["--reencode"], 0.1)):
        r = run(folder, "--photo", photo, "--text", "Red", "--size", "40", "--color", "#E02020", "--out", out, *args)
        what = "%s made colour to %s" % (photo, out)
        check(r.returncode == 0, "%s: %s" % (what, r.stderr))
        if r.returncode != 0:
            continue
        check("converted from its grey profile" in r.stderr, "%s: says so: %s" % (what, r.stderr))
        written = Image.open(os.path.join(folder, out))
        check(written.mode == "RGB" and not written.info.get("icc_profile"),
              "%s: RGB without a profile (%s)" % (what, written.mode))
        got = list(written.convert("RGB").crop(band).getdata())
        de = mean_de(SRGB, want, SRGB, got)
        check(de < limit, "%s: mean dE00 %.3f from ImageCms's over %.2f" % (what, de, limit))
        print("grey photo with a gamma 2.2 profile made colour, %s: mean dE00 %.3f from ImageCms's" % (what, de))


def main():
    with tempfile.TemporaryDirectory() as folder:
        check_cmyk(folder)
        check_text_colours(folder)
        check_srgb_unchanged(folder)
        check_grey_made_colour(folder)
    r = run(".", "--help")
    check("--color-space srgb|photo" in r.stdout, "--help names --color-space")
    r = run(".", "--color-space", "p3")
    check(r.returncode == 2 and "--color-space: expected srgb or photo, got 'p3'" in r.stderr,
          "--color-space refuses another value: %s" % r.stderr)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()
