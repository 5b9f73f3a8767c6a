#!/usr/bin/env python3
"""Checks melsep --json against its schema on every image the builder
makes for the fuzz corpus: the listing, the verbose listing and a cut;
and the JSON Lines of a batch over the corpus against theirs.

Usage: check_json.py MELSEP MAKE_FUZZ_CORPUS SCHEMA BATCH_SCHEMA
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed")
    sys.exit(77)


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


def main():
    melsep, make_corpus, schema_path, batch_path = sys.argv[1:5]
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
            for args in (["-l", "--json"], ["-lv", "--json"], ["--json"]):
                what = f"{name} {' '.join(args)}"
                result = run([melsep, *args, image], work)
                out = result.stdout.decode("utf-8")
                if not out:
                    # Only an image with no disk at all gives no object.
                    if b"no D88 disk in this file" not in result.stderr:
                        failures.append(f"{what}: no object: {result.stderr!r}")
                    continue
                if out.count("\n") != 1 or not out.endswith("\n"):
                    failures.append(f"{what}: not one line")
                    continue
                listing = json.loads(out)
                for error in validator.iter_errors(listing):
                    failures.append(f"{what}: {error.json_path}: {error.message}")
                cut = args == ["--json"]
                if listing["written"] != (cut and result.returncode == 0):
                    failures.append(f"{what}: written is {listing['written']}")
                if (listing["error"] is None) != (result.returncode == 0):
                    failures.append(f"{what}: error {listing['error']!r}, "
                                    f"status {result.returncode}")
                if cut and result.returncode == 0:
                    # The warnings on stderr are the object's, in order.
                    told = [line.split(": warning: ", 1)[1]
                            for line in result.stderr.decode().splitlines()]
                    if told != listing["warnings"]:
                        failures.append(f"{what}: warnings {told!r} against "
                                        f"{listing['warnings']!r}")
                    written = sorted(f for f in os.listdir(work))
                    named = sorted(f["name"] for f in listing["files"])
                    if written != named:
                        failures.append(f"{what}: files {written} against {named}")
        check_batch(melsep, corpus, images, batch_validator(schema, batch),
                    root, failures)
    for failure in failures:
        print(failure)
    print(f"{len(images)} images, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
