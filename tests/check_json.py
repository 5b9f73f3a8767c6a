#!/usr/bin/env python3
"""Checks melsep --json against its schema on every image the builder
makes for the fuzz corpus: the listing, the verbose listing and a cut,
each one object, with its messages; a missing image's short object; and
the JSON Lines of a batch over the corpus against theirs.

Usage: check_json.py MELSEP MAKE_FUZZ_CORPUS SCHEMA BATCH_SCHEMA
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed")
    sys.exit(77)


# Each code's kind, as the sources give it.
KINDS = dict(re.findall(
    r'X\(k\w+, "([a-z0-9-]+)", k(\w+)\)',
    open(os.path.join(os.path.dirname(__file__), "..", "tool", "words",
                      "message_codes.h"), encoding="utf-8").read()))
KINDS = {code: kind.lower() for code, kind in KINDS.items()}


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, timeout=60)


def batch_validator(schema, batch):
    """The batch schema, with the single run's schema that it refers to."""
    try:
        from referencing import Registry, Resource
    except ImportError:  # jsonschema before 4.18
        resolver = jsonschema.RefResolver.from_schema(
            batch, store={schema["$id"]: schema})
        return jsonschema.Draft202012Validator(batch, resolver=resolver)
    registry = Registry().with_resources(
        [(s["$id"], Resource.from_contents(s)) for s in (schema, batch)])
    return jsonschema.Draft202012Validator(batch, registry=registry)


def check_batch(melsep, corpus, images, validator, root, failures):
    """Each line of a batch over the corpus validates; there is one object
    for each image (each disk, with --disk all) and the summary counts
    them."""
    for args in (["-b"], ["-b", "-d", "all"], ["-lb"]):
        what = " ".join(args) + " --json"
        work = tempfile.mkdtemp(dir=root)
        result = run([melsep, *args, "--json", "-C", "out", corpus], work)
        lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
        for k, line in enumerate(lines):
            for error in validator.iter_errors(line):
                failures.append(f"{what}: line {k + 1}: {error.json_path}: "
                                f"{error.message}")
        for k, line in enumerate(lines[:-1]):
            failures.extend(f"{what}: line {k + 1}: {failure}"
                            for failure in check_messages(line))
        summary = lines[-1].get("summary") if lines else None
        if summary is None or any("summary" in line for line in lines[:-1]):
            failures.append(f"{what}: the summary is not the last line alone")
            continue
        told = {line["image"] for line in lines[:-1]}
        if summary["images"] != len(images) or len(told) != len(images):
            failures.append(f"{what}: {summary['images']} images in the "
                            f"summary, {len(told)} told, {len(images)} made")
        # A listing counts what it listed, under that name.
        done = summary.get("listed" if "l" in args[0] else "cut")
        if done is None:
            failures.append(f"{what}: the summary lacks its count: {summary}")
            continue
        whole = done == summary["images"]
        if (result.returncode == 0) != whole:
            failures.append(f"{what}: status {result.returncode}, {summary}")


def check_messages(listing):
    """The notes, warnings and error of an object are its messages' texts,
    each message of the kind its code has."""
    messages = listing["messages"]
    for kind, texts in (("note", listing.get("notes")),
                        ("warning", listing.get("warnings"))):
        if texts is not None and texts != [m["text"] for m in messages
                                           if m["kind"] == kind]:
            yield f"{kind}s {texts!r} against messages {messages!r}"
    errors = [m["text"] for m in messages if m["kind"] == "error"]
    if listing["error"] is not None and listing["error"] not in errors:
        yield f"error {listing['error']!r} not among {messages!r}"
    for m in messages:
        if KINDS.get(m["code"]) != m["kind"]:
            yield f"{m['code']} told as a {m['kind']}"
        # A disk the text names is the disk its arguments give.
        told = re.search(r"\bdisk (\d+)\b", m["text"])
        if told and "disk" in m.get("args", {}) and told[1] != str(m["args"]["disk"]):
            yield f"{m['code']}: {m['text']!r} against args {m['args']!r}"


def check_sums(told, data):
    """The sums an object gives of `data` are hashlib's and zlib's."""
    truth = {"crc32": f"{zlib.crc32(data):08x}",
             "md5": hashlib.md5(data).hexdigest(),
             "sha1": hashlib.sha1(data).hexdigest(),
             "sha256": hashlib.sha256(data).hexdigest()}
    for key, value in truth.items():
        if told.get(key) != value:
            yield f"{key} {told.get(key)} against {value}"
    if told.get("size", len(data)) != len(data):
        yield f"size {told['size']} against {len(data)}"


def check_image_sums(listing, image):
    """With --image-sums: the image's sums, and each disk's over its bytes
    from its offset, as many as its size field gives."""
    with open(image, "rb") as f:
        data = f.read()
    yield from (f"sums: {failure}" for failure in check_sums(listing["sums"], data))
    for disk in listing["disks"]:
        part = data[disk["offset"]:disk["offset"] + disk["size"]]
        yield from (f"disk {disk['number']} sums: {failure}"
                    for failure in check_sums(disk["sums"], part))


def check_put(melsep, image, work, validator, failures):
    """A put of the files a cut left, planned and then written to a new
    image, validates, and the new image is the old one."""
    name = os.path.basename(image)
    for args in (["-p", "-l", "--json"], ["-p", "--json", "-o", "new.d88"]):
        what = f"{name} {' '.join(args)}"
        result = run([melsep, *args, image], work)
        out = result.stdout.decode("utf-8")
        if out.count("\n") != 1:
            failures.append(f"{what}: not one line")
            continue
        told = json.loads(out)
        for error in validator.iter_errors(told):
            failures.append(f"{what}: {error.json_path}: {error.message}")
        failures.extend(f"{what}: {failure}" for failure in check_messages(told))
        if (told["error"] is None) != (result.returncode == 0):
            failures.append(f"{what}: error {told['error']!r}, "
                            f"status {result.returncode}")
        # The sums of the files the put read.
        for file in told.get("put", {}).get("files", []):
            with open(os.path.join(work, file["name"]), "rb") as f:
                failures.extend(f"{what}: {file['name']}: {failure}"
                                for failure in check_sums(file, f.read()))
        if "-o" in args and result.returncode == 0:
            with open(image, "rb") as a, open(os.path.join(work, "new.d88"),
                                               "rb") as b:
                if a.read() != b.read():
                    failures.append(f"{what}: the new image is not the old")


def main():
    melsep, make_corpus, schema_path, batch_path = sys.argv[1:5]
    # A melsep built elsewhere, as the tests' MELSEP_TEST_BINARY.
    melsep = os.environ.get("MELSEP_TEST_BINARY") or melsep
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(batch_path, encoding="utf-8") as f:
        batch = json.load(f)
    jsonschema.Draft202012Validator.check_schema(batch)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failures = []
    with tempfile.TemporaryDirectory() as root:
        corpus = os.path.join(root, "corpus")
        os.mkdir(corpus)
        subprocess.run([make_corpus, corpus], check=True)
        images = sorted(os.listdir(corpus))
        for name in images:
            image = os.path.join(corpus, name)
            work = tempfile.mkdtemp(dir=root)
            for args in (["-l", "--json"], ["-lv", "--json"],
                         ["--json", "--image-sums"]):
                what = f"{name} {' '.join(args)}"
                result = run([melsep, *args, image], work)
                out = result.stdout.decode("utf-8")
                if out.count("\n") != 1 or not out.endswith("\n"):
                    failures.append(f"{what}: not one line")
                    continue
                listing = json.loads(out)
                for error in validator.iter_errors(listing):
                    failures.append(f"{what}: {error.json_path}: {error.message}")
                cut = "-l" not in args[0]
                if listing["written"] != (cut and result.returncode == 0):
                    failures.append(f"{what}: written is {listing['written']}")
                if (listing["error"] is None) != (result.returncode == 0):
                    failures.append(f"{what}: error {listing['error']!r}, "
                                    f"status {result.returncode}")
                failures.extend(f"{what}: {failure}"
                                for failure in check_messages(listing))
                if cut and result.returncode == 0:
                    # The warnings on stderr are the object's, in order, and
                    # each note told is one of its notes.
                    lines = result.stderr.decode().splitlines()
                    told = [line.split(": warning: ", 1)[1]
                            for line in lines if ": warning: " in line]
                    if told != listing["warnings"]:
                        failures.append(f"{what}: warnings {told!r} against "
                                        f"{listing['warnings']!r}")
                    notes = [line.split(": note: ", 1)[1]
                             for line in lines if ": note: " in line]
                    if len(told) + len(notes) != len(lines) or any(
                            note not in listing["notes"] for note in notes):
                        failures.append(f"{what}: told {lines!r}")
                    written = sorted(f for f in os.listdir(work))
                    named = sorted(f["name"] for f in listing["files"])
                    if written != named:
                        failures.append(f"{what}: files {written} against {named}")
                    for told in listing["files"]:
                        with open(os.path.join(work, told["name"]), "rb") as f:
                            failures.extend(f"{what}: {told['name']}: {failure}"
                                            for failure in check_sums(told, f.read()))
                    failures.extend(f"{what}: {failure}"
                                    for failure in check_image_sums(listing, image))
            # Every disk cut into a folder of its own: one object a disk,
            # each written where the run succeeded.
            result = run([melsep, "-d", "all", "--json", "-C", "disks", image], work)
            for k, line in enumerate(result.stdout.decode("utf-8").splitlines()):
                what = f"{name} -d all --json, line {k + 1}"
                listing = json.loads(line)
                for error in validator.iter_errors(listing):
                    failures.append(f"{what}: {error.json_path}: {error.message}")
                if listing["written"] != (result.returncode == 0):
                    failures.append(f"{what}: written is {listing['written']}, "
                                    f"status {result.returncode}")
            check_put(melsep, image, work, validator, failures)
        # An image that cannot be opened says why in its short object.
        result = run([melsep, "--json", os.path.join(root, "missing.d88")], root)
        told = json.loads(result.stdout.decode("utf-8") or "null")
        if told is None or list(validator.iter_errors(told)) or [
                m["code"] for m in told["messages"]] != ["cannot-open"]:
            failures.append(f"a missing image: {result.stdout!r}")
        check_batch(melsep, corpus, images, batch_validator(schema, batch),
                    root, failures)
    for failure in failures:
        print(failure)
    print(f"{len(images)} images, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
