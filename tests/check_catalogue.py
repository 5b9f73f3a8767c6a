#!/usr/bin/env python3
"""The catalogue against the tools that read it, over a collection of the
fuzz corpus and the sample under names that hold &, <, spaces, a backslash
and a newline: the manifest of each sum that md5sum -c, sha1sum -c and
sha256sum -c pass after the cut and fail on the one file altered, with
-d all too; and the datafile, which Python's XML parser and xmllint read,
and whose games are the folders the cut wrote, each rom hashlib's sums of
its file.

Usage: check_catalogue.py MELSEP MAKE_FUZZ_CORPUS MAKE_SAMPLE_IMAGE
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib

TOOLS = {"md5": "md5sum", "sha1": "sha1sum", "sha256": "sha256sum"}
# The day SOURCE_DATE_EPOCH gives, as the datafile's version.
EPOCH = ("1767225600", "20260101")
NAMES = ["a&b.d88", "x<y>.d88", "two words.d88", "back\\slash.d88",
         "new\nline.d88"]


def run(args, cwd, **kwargs):
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH[0])
    return subprocess.run(args, cwd=cwd, capture_output=True, timeout=120,
                          env=env, **kwargs)


def check(tool, manifest, cwd):
    return subprocess.run([tool, "-c", "--quiet", "-"], input=manifest,
                          cwd=cwd, capture_output=True)


def check_manifests(melsep, root, args, failures):
    """Listed before the cut, the manifest is the one the cut prints, and
    the tools pass it; one altered file fails it, and is the one named."""
    what = " ".join(args)
    for algo, tool in TOOLS.items():
        work = tempfile.mkdtemp(dir=root)
        listed = run([melsep, "-l", f"--sums={algo}", *args], work)
        cut = run([melsep, f"--sums={algo}", *args], work)
        if listed.stdout != cut.stdout or not cut.stdout:
            failures.append(f"{what} --sums={algo}: the listing's manifest "
                            f"is not the cut's: {listed.stdout[:200]!r} "
                            f"against {cut.stdout[:200]!r}")
            continue
        passed = check(tool, listed.stdout, work)
        if passed.returncode != 0:
            failures.append(f"{what} {tool} -c: {passed.stdout!r} "
                            f"{passed.stderr!r}")
        # The last file listed, altered by a byte at its end.
        line = listed.stdout.splitlines()[-1]
        path = line.split(b"  ", 1)[1]
        if line.startswith(b"\\"):
            path = path.replace(b"\\n", b"\n").replace(b"\\\\", b"\\")
        with open(os.path.join(os.fsencode(work), path), "ab") as f:
            f.write(b"\0")
        failed = check(tool, listed.stdout, work)
        wrong = [l for l in failed.stdout.splitlines() if l.endswith(b"FAILED")]
        if failed.returncode == 0 or len(wrong) != 1:
            failures.append(f"{what} {tool} -c after one file was altered: "
                            f"{failed.stdout!r}")


def sums_of(data):
    return {"size": str(len(data)), "crc": f"{zlib.crc32(data):08x}",
            "md5": hashlib.md5(data).hexdigest(),
            "sha1": hashlib.sha1(data).hexdigest(),
            "sha256": hashlib.sha256(data).hexdigest()}


def check_datafile(melsep, root, collection, failures):
    """The datafile of a batch parses, lists a game per folder cut and a
    rom per file with its sums, and the listing's is the cut's."""
    work = tempfile.mkdtemp(dir=root)
    listed = run([melsep, "-l", "-b", "-C", "out", "--dat=listed.dat",
                  collection], work)
    cut = run([melsep, "-b", "-C", "out", "--dat=cut.dat", collection], work)
    standard = run([melsep, "-l", "-b", "-C", "out", "--dat=-", collection],
                   work)
    with open(os.path.join(work, "cut.dat"), "rb") as f:
        text = f.read()
    with open(os.path.join(work, "listed.dat"), "rb") as f:
        if f.read() != text or standard.stdout != text:
            failures.append("--dat: the listing's datafile, or --dat=-'s, is "
                            "not the cut's")
    if shutil.which("xmllint"):
        linted = subprocess.run(["xmllint", "--noout", "cut.dat"], cwd=work,
                                capture_output=True)
        if linted.returncode != 0:
            failures.append(f"xmllint: {linted.stderr!r}")
    datafile = ElementTree.fromstring(text)
    header = datafile.find("header")
    if (header.findtext("name") != "out" or
            header.findtext("version") != EPOCH[1] or
            header.findtext("author", "").split()[0] != "melsep"):
        failures.append(f"--dat: header {ElementTree.tostring(header)!r}")
    games = datafile.findall("game")
    out = os.path.join(work, "out")
    folders = sorted(os.path.relpath(d, out) for d, _, files in os.walk(out)
                     if "DRIVER" in files)
    shown = sorted(g.get("name") for g in games)
    # A name with a newline is shown as messages show it.
    if shown != sorted(f.replace("\n", "\\n") for f in folders):
        failures.append(f"--dat: games {shown} against folders {folders}")
    for game in games:
        folder = os.path.join(out, game.get("name").replace("\\n", "\n"))
        roms = game.findall("rom")
        if sorted(r.get("name") for r in roms) != sorted(os.listdir(folder)):
            failures.append(f"--dat: {game.get('name')}: roms against files")
        for rom in roms:
            with open(os.path.join(folder, rom.get("name")), "rb") as f:
                truth = sums_of(f.read())
            told = {k: rom.get(k) for k in truth}
            if told != truth:
                failures.append(f"--dat: {game.get('name')}/{rom.get('name')}"
                                f": {told} against {truth}")
    if cut.returncode != 0 and b"not this kind of disk" not in cut.stderr:
        failures.append(f"--dat: the cut failed: {cut.stderr[-300:]!r}")


def main():
    melsep, make_corpus, make_sample = sys.argv[1:4]
    melsep = os.environ.get("MELSEP_TEST_BINARY") or melsep
    for tool in TOOLS.values():
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            return 77
    failures = []
    with tempfile.TemporaryDirectory() as root:
        collection = os.path.join(root, "collection")
        os.makedirs(os.path.join(collection, "odd names"))
        subprocess.run([make_corpus, collection], check=True)
        sample = os.path.join(root, "sample.d88")
        subprocess.run([make_sample, sample], check=True)
        for name in NAMES:
            shutil.copy(sample, os.path.join(collection, "odd names", name))
        check_manifests(melsep, root, ["-b", "-C", "out", collection],
                        failures)
        check_manifests(melsep, root, ["-b", "-d", "all", collection],
                        failures)
        check_manifests(melsep, root, [sample], failures)
        check_datafile(melsep, root, collection, failures)
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
