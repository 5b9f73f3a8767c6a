#!/usr/bin/env python3
"""A batch at scale: COUNT images, hard links of the bench's few kinds of
image, 1,000 to a folder, cut with -j 1 and with the default -j, against
1,000 of them cut the same way. It prints the time an image, its ratio to
the 1,000's, and the peak memory, the median of RUNS runs each; a test
never asserts a time, and nothing here fails on one.

Usage: bench/many_images.py MELSEP KINDS_FOLDER WORK_FOLDER COUNT [RUNS]
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

melsep, kinds, work, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
sources = sorted(os.path.join(kinds, name) for name in os.listdir(kinds)
                 if name.endswith(".d88"))


def tree(root, images):
    """`images` hard links of copies of the kinds: a copy of each every
    50,000 links, below what a file system lets one file have."""
    subprocess.run(["rm", "-rf", root], check=True)
    copies = []
    for k in range(images):
        if k % 1000 == 0:
            os.makedirs(os.path.join(root, "f%04d" % (k // 1000)))
        if k % 50000 == 0:
            copies = []
            for n, source in enumerate(sources):
                copy = os.path.join(root, "source-%d-%d" % (k // 50000, n))
                shutil.copyfile(source, copy)
                copies.append(copy)
        os.link(copies[k % len(copies)],
                os.path.join(root, "f%04d" % (k // 1000), "i%d.d88" % (k % 1000)))


def cut(root, jobs):
    """Seconds and peak KiB of one batch over `root`, into a fresh folder."""
    out = os.path.join(work, "out")
    subprocess.run(["rm", "-rf", out], check=True)
    peak = os.path.join(work, "peak")
    # Through time(1), whose small process forks melsep: a child of this
    # one would count this one's memory before its exec as its own.
    args = ["/usr/bin/time", "-f", "%M", "-o", peak, melsep, "-b", "-q",
            "-C", out, root] + (["-j", jobs] if jobs else [])
    start = time.monotonic()
    done = subprocess.run(args, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, check=False)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("melsep failed: " + done.stderr.decode()[-500:])
    with open(peak) as told:
        kib = int(told.read().split()[-1])
    subprocess.run(["rm", "-rf", out], check=True)
    return seconds, kib


os.makedirs(work, exist_ok=True)
small, many = os.path.join(work, "small"), os.path.join(work, "many")
tree(small, 1000)
tree(many, count)
for jobs in ("1", None):
    name = "-j 1" if jobs else "default -j"
    # The two sizes in turn, so that a drift of the machine's load meets
    # both alike.
    samples = {1000: [], count: []}
    for _ in range(runs):
        for root, images in ((small, 1000), (many, count)):
            samples[images].append(cut(root, jobs))
    figures = {}
    for images in (1000, count):
        seconds = statistics.median(s for s, _ in samples[images])
        peak = statistics.median(m for _, m in samples[images])
        figures[images] = (seconds / images, peak)
        line = "  %d images, %s: %.2f s, %.1f us an image, peak %.1f MB" % (
            images, name, seconds, 1e6 * seconds / images, peak / 1024)
        if images != 1000:
            each, base = figures[images], figures[1000]
            line += " (%.2fx the 1000's an image; %.0f bytes an image more)" % (
                each[0] / base[0], (each[1] - base[1]) * 1024 / (images - 1000))
        print(line, flush=True)
subprocess.run(["rm", "-rf", work], check=True)
