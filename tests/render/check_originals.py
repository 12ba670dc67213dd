#!/usr/bin/python3
"""What addtext-render never does to a photographer's files, run as a
script runs it: a photo is never written over through another name for it
(a link to the file or to its folder, a hard link, another case, ".."), one
photo or a batch; a damaged photo (a JPEG cut short, baseline or
progressive; a PNG whose chunk checksum is wrong or whose chunk runs past
the file's end) is refused by every way out, naming the file and what is
wrong, and nothing is written; a multi-picture (MPO) file comes out as one
valid picture. Run by CTest; argument: the build's bin folder. The photos
are made here with Pillow.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

BIN = sys.argv[1]
WINE_EXEC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-exec")
EXE = os.path.join(BIN, "addtext-render.exe")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(folder, *args):
    return subprocess.run([WINE_EXEC, EXE, "--text", "Way", "--size", "20", *args], cwd=folder,
                          capture_output=True, text=True, timeout=120)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def photo(w=400, h=300):
    """Grain over gradients: no part of the coded data repeats another."""
    noise = Image.effect_noise((w, h), 50).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    return Image.merge("RGB", (noise, grad, grad.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))


def check_links(folder):
    base = os.path.join(folder, "links")
    os.makedirs(os.path.join(base, "photos", "sub"))
    os.chdir(base)
    photo(160, 120).save("photos/orig.jpg", quality=90)
    photo(160, 120).save("photos/other.jpg", quality=80)
    original = read("photos/orig.jpg")
    os.symlink("orig.jpg", "photos/link.jpg")
    os.link("photos/orig.jpg", "photos/hard.jpg")
    os.symlink("photos", "folder-link")
    with open("photos/copy.jpg", "wb") as f:
        f.write(original)
    # The photo and --out: other names for one file are refused, a copy of
    # it (another file with the same bytes) is written.
    cases = [
        ("photos/link.jpg", "photos/orig.jpg", "a link to the photo"),
        ("photos/orig.jpg", "photos/link.jpg", "the output a link to the photo"),
        ("photos/hard.jpg", "photos/orig.jpg", "a hard link"),
        ("folder-link/orig.jpg", "photos/orig.jpg", "a link to its folder"),
        ("photos/orig.jpg", "photos/ORIG.JPG", "another case"),
        ("photos/orig.jpg", "photos/sub/../orig.jpg", "'..'"),
    ]
    for given, out, what in cases:
        r = run(base, "--photo", given, "--out", out)
        check(r.returncode == 1 and "is the photo itself" in r.stderr,
              "links: %s (--photo %s --out %s): exit %d, %r" % (what, given, out, r.returncode, r.stderr))
        check(read("photos/orig.jpg") == original, "links: %s: the photo was written over" % what)
        check(os.path.islink("photos/link.jpg"), "links: %s: the link was replaced" % what)
    r = run(base, "--photo", "photos/orig.jpg", "--out", "photos/copy.jpg")
    check(r.returncode == 0 and read("photos/copy.jpg") != original,
          "links: a copy of the photo is another file: exit %d, %r" % (r.returncode, r.stderr))
    with open("photos/copy.jpg", "wb") as f:
        f.write(original)

    # A batch into a link to its own folder: each photo refused, every
    # input left as it was; into a folder of its own, all written.
    inputs = {name: read(os.path.join("photos", name)) for name in sorted(os.listdir("photos")) if name.endswith(".jpg")}
    r = run(base, "--photo", "photos", "--out-dir", "folder-link")
    check(r.returncode == 1 and r.stderr.count("would overwrite an input") == len(inputs),
          "links: a batch into a link to its folder: exit %d, %r" % (r.returncode, r.stderr))
    for name, data in inputs.items():
        check(read(os.path.join("photos", name)) == data, "links: the batch wrote over the input %s" % name)
    r = run(base, "--photo", "photos", "--out-dir", "marked")
    check(r.returncode == 0 and sorted(os.listdir("marked")) == sorted(inputs),
          "links: a batch into its own folder: exit %d, %r, %r" % (r.returncode, r.stderr, os.listdir("marked")))
    os.chdir(folder)


def cut(data, percent):
    return data[:len(data) * percent // 100]


def png_chunks(data):
    """(offset, length, type) of each chunk."""
    out = []
    i = 8
    while i + 12 <= len(data):
        n = struct.unpack(">I", data[i:i + 4])[0]
        out.append((i, n, data[i + 4:i + 8]))
        i += 12 + n
    return out


def check_damaged(folder):
    base = os.path.join(folder, "damaged")
    os.mkdir(base)
    im = photo()
    damaged = {}  # name -> what the refusal says
    for kind, save in (("baseline", {}), ("progressive", {"progressive": True})):
        buf = io.BytesIO()
        im.save(buf, "JPEG", quality=90, **save)
        for percent in (10, 50, 99):
            name = "cut-%s-%d.jpg" % (kind, percent)
            with open(os.path.join(base, name), "wb") as f:
                f.write(cut(buf.getvalue(), percent))
            damaged[name] = "the JPEG file is cut short"
    buf = io.BytesIO()
    im.save(buf, "PNG")
    png = buf.getvalue()
    at, n, _ = [c for c in png_chunks(png) if c[2] == b"IDAT"][0]
    # The pixels of a PNG stored uncompressed changed from 15 % of its
    # first IDAT chunk on (the rows' filter bytes left, so the data still
    # inflates), its checksum as it was.
    buf = io.BytesIO()
    im.save(buf, "PNG", compress_level=0)
    stored = buf.getvalue()
    sat, sn, _ = [c for c in png_chunks(stored) if c[2] == b"IDAT"][0]
    garbage = bytearray(stored)
    row = 1 + im.size[0] * 3
    # The stored blocks of the first chunk's zlib data: a header byte, the
    # length and its complement, the bytes; each byte's place in the rows.
    at_in_stream, pixel_byte = 2, 0
    while at_in_stream + 5 <= sn:
        length = struct.unpack("<H", stored[sat + 8 + at_in_stream + 1:sat + 8 + at_in_stream + 3])[0]
        for k in range(at_in_stream + 5, min(at_in_stream + 5 + length, sn)):
            if k >= sn * 15 // 100 and pixel_byte % row:
                garbage[sat + 8 + k] ^= 0x5A
            pixel_byte += 1
        at_in_stream += 5 + length
    # A chunk that declares 2 GiB in a file of some kB.
    huge = png[:at] + struct.pack(">I", 0x7FFFFFFF) + png[at + 4:]
    for name, data, says in (("garbage.png", bytes(garbage), "the checksum of its IDAT chunk at byte %d is wrong" % sat),
                             ("cut-50.png", cut(png, 50), "the PNG file is cut short: its IDAT chunk"),
                             ("huge-chunk.png", huge, "its IDAT chunk at byte %d declares 2147483647 bytes" % at)):
        with open(os.path.join(base, name), "wb") as f:
            f.write(data)
        damaged[name] = says
    for name, says in sorted(damaged.items()):
        ways = [("--out", "out.png"), ("--out", "out.jpg")]
        if name.endswith(".jpg"):
            ways += [("--keep-blocks", "--out", "out.jpg")]
        for way in ways:
            r = run(base, "--photo", name, *way)
            check(r.returncode == 1 and ("cannot read photo '%s': " % name) in r.stderr and says in r.stderr,
                  "damaged: %s %s: exit %d, %r; want a refusal saying %r" % (name, " ".join(way), r.returncode,
                                                                            r.stderr, says))
            written = sorted(set(os.listdir(base)) - set(damaged))
            check(written == [], "damaged: %s %s: wrote %r" % (name, " ".join(way), written))
            for extra in written:
                os.remove(os.path.join(base, extra))
    # A batch: each damaged photo named with its reason, a sound one written.
    im.save(os.path.join(base, "sound.jpg"), quality=90)
    for fmt in ("jpg", "png"):
        r = run(folder, "--photo", "damaged", "--out-dir", "out-" + fmt, "--format", fmt)
        for name, says in damaged.items():
            line = [l for l in r.stderr.splitlines() if ("damaged/%s: cannot read: " % name) in l.replace("\\", "/")]
            check(len(line) == 1 and says in line[0], "damaged: batch to %s: %s: said %r" % (fmt, name, line))
        check(r.returncode == 1 and os.listdir(os.path.join(folder, "out-" + fmt)) == ["sound." + fmt],
              "damaged: batch to %s: exit %d, wrote %r" % (fmt, r.returncode, os.listdir(os.path.join(folder, "out-" + fmt))))


def check_mpo(folder):
    base = os.path.join(folder, "mpo")
    os.mkdir(base)
    first = photo(160, 96)
    second = Image.new("RGB", (160, 96), (20, 100, 250))
    first.save(os.path.join(base, "pair.mpo"), "MPO", save_all=True, append_images=[second], quality=90)
    check(Image.open(os.path.join(base, "pair.mpo")).n_frames == 2, "mpo: Pillow made no two-picture file")
    for way in ((), ("--keep-blocks",)):
        r = run(base, "--photo", "pair.mpo", *way, "--out", "one.jpg")
        check(r.returncode == 0, "mpo %s: exit %d, %r" % (way, r.returncode, r.stderr))
        data = read(os.path.join(base, "one.jpg"))
        check(b"MPF\0" not in data, "mpo %s: the MPF segment, which lists a second picture, was kept" % (way,))
        try:
            im = Image.open(os.path.join(base, "one.jpg"))
            im.load()
            check(im.format == "JPEG" and getattr(im, "n_frames", 1) == 1 and im.size == (160, 96),
                  "mpo %s: read back as %s with %d picture(s)" % (way, im.format, getattr(im, "n_frames", 1)))
        except Exception as e:
            check(False, "mpo %s: the file written does not read: %s" % (way, e))


with tempfile.TemporaryDirectory(prefix="vat-originals-") as folder:
    check_links(folder)
    check_damaged(folder)
    check_mpo(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
