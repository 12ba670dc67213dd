#!/usr/bin/python3
"""addtext-render runs as a script sees them: a stopped run says so and
exits with 130 (Ctrl-C) or 143 (SIGTERM) after writing only whole files;
--out refuses a type it cannot write; a batch with photos of the same name
from different folders; paths in messages as they were given. Run by CTest;
argument: the build's bin folder. The photos are made here with Pillow.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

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


with tempfile.TemporaryDirectory(prefix="vat-runs-") as folder:
    check_out_type_and_names(folder)
    check_stopped_batch(folder)
if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
