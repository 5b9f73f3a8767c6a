#!/usr/bin/env python3
"""A batch at scale and under tight limits, run as a person would run it.

- Few descriptors: every image of a batch on eight threads is cut.
- Little memory: the version, and a plain cut, start under 8 MiB.
- Many images: more than a fixed room once held are cut, in memory that
  grows by at most 200 bytes an image.
- No more memory: the batch says how far it got, and gives its summary.

Every image is a hard link of an image from the fuzz corpus, so that a
tree of many costs the disk next to nothing.

Usage: check_scale.py MELSEP MAKE_FUZZ_CORPUS [IMAGES]  (200,000 unless
given; MELSEP_TEST_BINARY, where set, names the program instead)
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile

# The static-test preset names the program that it tests.
MELSEP = os.environ.get("MELSEP_TEST_BINARY") or sys.argv[1]
MAKE_CORPUS = sys.argv[2]
IMAGES = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
MIB = 1 << 20

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tree(root, source, count, each=1000):
    """`count` hard links of copies of `source`, `each` to a folder: a copy
    every 50,000, below what a file system lets one file have."""
    for k in range(count):
        folder = os.path.join(root, "f%04d" % (k // each))
        if k % each == 0:
            os.makedirs(folder)
        if k % 50000 == 0:
            copy = os.path.join(root, "source-%d" % (k // 50000))
            shutil.copyfile(source, copy)
        os.link(copy, os.path.join(folder, "i%d.d88" % (k % each)))


def run(args, cwd, limits=()):
    """Status, standard output, standard error and peak memory (KiB) of
    one run under `limits` (pairs of a resource and its value)."""

    def limit():
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    # Through time(1), whose small process forks melsep: a child of this
    # one would count this one's memory before its exec as its own.
    with tempfile.NamedTemporaryFile() as peak:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name,
                               MELSEP] + args, cwd=cwd, preexec_fn=limit,
                              capture_output=True, check=False)
        kib = int(open(peak.name).read().split()[-1] or 0)
    return done.returncode, done.stdout, done.stderr, kib


def count_drivers(root):
    return sum("DRIVER" in files for _, _, files in os.walk(root))


work = tempfile.mkdtemp(prefix="melsep-scale-")
try:
    corpus = os.path.join(work, "corpus")
    os.mkdir(corpus)
    subprocess.run([MAKE_CORPUS, corpus], check=True)
    sample = os.path.join(corpus, "sample.d88")
    tiny = os.path.join(corpus, "driver-only.d88")

    # Few descriptors, eight threads: the batch slows, and loses nothing.
    few = os.path.join(work, "few")
    tree(few, sample, 1000, each=100)
    for descriptors in (16, 32):
        out_dir = os.path.join(work, "out-%d" % descriptors)
        status, _, err, _ = run(
            ["-b", "-j", "8", "-q", "-C", out_dir, few], work,
            [(resource.RLIMIT_NOFILE, descriptors)])
        check(status == 0 and err == b"melsep: 1000 images: 1000 cut\n",
              "under ulimit -n %d: %d %r" % (descriptors, status, err[-300:]))
        check(count_drivers(out_dir) == 1000,
              "under ulimit -n %d, folders cut" % descriptors)
        shutil.rmtree(out_dir)

    # Little memory: the version, and a plain cut as it is without a limit.
    tight = [(resource.RLIMIT_AS, 8 * MIB)]
    status, out, _, _ = run(["-V"], work, tight)
    check(status == 0 and out.startswith(b"melsep "), "-V under 8 MiB")
    for name in ("free", "tight"):
        os.mkdir(os.path.join(work, name))
    free = run([sample], os.path.join(work, "free"))
    held = run([sample], os.path.join(work, "tight"), tight)
    check(held[:3] == free[:3] and held[0] == 0,
          "a plain cut under 8 MiB: %r" % (held[:3],))
    check(sorted(os.listdir(os.path.join(work, "tight"))) ==
          sorted(os.listdir(os.path.join(work, "free"))),
          "a plain cut under 8 MiB, its files")

    # Many images, cut: memory beyond a small batch's, an image at a time.
    small = os.path.join(work, "small")
    many = os.path.join(work, "many")
    tree(small, tiny, 1000)
    tree(many, tiny, IMAGES)
    peaks = {}
    for name, root, count in (("small", small, 1000), ("many", many, IMAGES)):
        out_dir = os.path.join(work, "out-" + name)
        status, _, err, peaks[name] = run(
            ["-b", "-j", "1", "-q", "-C", out_dir, root], work)
        expected = "melsep: %d images: %d cut\n" % (count, count)
        check(status == 0 and err == expected.encode(),
              "%d images: %d %r" % (count, status, err[-300:]))
        check(count_drivers(out_dir) == count, "%d images, folders" % count)
        shutil.rmtree(out_dir)
    each = (peaks["many"] - peaks["small"]) * 1024 / (IMAGES - 1000)
    print("peak memory: %d KiB for 1000 images, %d KiB for %d: %.0f bytes "
          "an image" % (peaks["small"], peaks["many"], IMAGES, each))
    check(each <= 200, "memory an image: %.0f bytes, at most 200" % each)

    # No more memory for the pools: told with the count reached, and the
    # summary, in JSON too; nothing cut.
    out_dir = os.path.join(work, "out-short")
    status, out, err, _ = run(
        ["-b", "--json", "-C", out_dir, many], work,
        [(resource.RLIMIT_AS, 16 * MIB)])
    lines = err.decode().splitlines()
    told = [line for line in lines if "no memory for more than" in line]
    check(status == 1 and len(told) == 1 and lines[-1].startswith("melsep: ")
          and "images: 0 cut" in lines[-1],
          "out of memory: %d %r" % (status, err[-300:]))
    summary = json.loads(out.decode().splitlines()[-1]) if out else {}
    reached = summary.get("summary", summary).get("images", -1)
    check(0 < reached < IMAGES and "%d images" % reached in told[0]
          if told else False, "out of memory, the count: %r" % (summary,))
    check(not os.path.exists(out_dir), "out of memory, nothing made")
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit("%d checks failed" % len(failures))
print("scale: every check held")
