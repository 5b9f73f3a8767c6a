#!/usr/bin/env python3
"""Mutation testing: applies simple mutants to melsep's own sources, one at
a time, in parallel copies of this tree; builds each, runs the test suite,
and reports per file how many mutants the tests killed and which survived.

A mutant is killed when the suite fails (or hangs); one that does not
build, or builds into the same binaries (code for another system), is left
out. Survivors listed in equivalent.txt cannot change what
melsep does, and are counted apart.

Usage: tests/mutation/run.py [--sample N] [--jobs J] [--seed S] [FILE ...]
"""
import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEFAULT_FILES = ["tool/*/*.cpp", "tool/*/*.h", "diskimage/*.cpp", "diskimage/*.h",
                 "platform/*.cpp", "platform/*.h", "platform/posix/*.cpp",
                 "platform/posix/*.h"]
EQUIVALENT = os.path.join(os.path.dirname(__file__), "equivalent.txt")
TEST_TIMEOUT = 300
# GoogleTest's line for a test that failed, and the test's name.
FAILED = re.compile(r"^\[  FAILED  \] (\S+?)(?:,| \(|$)", re.M)

# (kind, pattern, replacement). Patterns match code with its comments,
# strings and character literals blanked out, so positions stay those of
# the source.
OPERATORS = [
    ("relational", r"(?<![<>=!-])<=(?!=)", "<"),
    ("relational", r"(?<![<>=!-])>=(?!=)", ">"),
    ("relational", r"(?<=[\w)\] ])<(?=[ (\w-])(?![<=])", "<="),
    ("relational", r"(?<=[\w)\] ])(?<!-)>(?=[ (\w-])(?![>=])", ">="),
    ("relational", r"==", "!="),
    ("relational", r"!=", "=="),
    ("logical", r"&&", "||"),
    ("logical", r"\|\|", "&&"),
    ("arithmetic", r"(?<=[\w)\] ]) \+ (?=[\w(])", " - "),
    ("arithmetic", r"(?<=[\w)\] ]) - (?=[\w(])", " + "),
    ("arithmetic", r"(?<=[\w)\] ]) \* (?=[\w(])", " / "),
    ("arithmetic", r"\+\+", "--"),
    ("arithmetic", r"\+=", "-="),
    ("boolean", r"\btrue\b", "false"),
    ("boolean", r"\bfalse\b", "true"),
]


def blank(text):
    """The text with comments, strings and character literals as spaces."""
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif text[i] in "\"'":
            quote, j = text[i], i + 1
            while j < n and text[j] != quote:
                j += 2 if text[j] == "\\" else 1
            j += 1
        else:
            i += 1
            continue
        for k in range(i, min(j, n)):
            if out[k] != "\n":
                out[k] = " "
        i = j
    return "".join(out)


def mutants_of(path):
    """Every mutant of one file: (path, line, kind, start, end, new)."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        text = f.read()
    code = blank(text)
    found = []
    offset = 0
    for number, line in enumerate(code.split("\n"), start=1):
        stripped = line.strip()
        skip = (not stripped or stripped.startswith("#") or
                "template" in line or "static_assert" in line or
                "operator" in line)
        if not skip:
            for kind, pattern, new in OPERATORS:
                # Angle brackets of a cast or a template argument are no
                # comparison.
                if new in ("<=", ">=") and re.search(r"\w<[\w:* ]+>", line):
                    continue
                for m in re.finditer(pattern, line):
                    found.append((path, number, kind, offset + m.start(),
                                  offset + m.end(), new))
            for m in re.finditer(r"(?<![\w.])(\d+)(?![\w.])", line):
                value = int(m.group(1))
                found.append((path, number, "constant", offset + m.start(),
                              offset + m.end(), str(value + 1 if value != 1 else 0)))
            # A statement that is a call alone on its line.
            if re.fullmatch(r"\s*[\w.:>-]+(\(.*\))?;\s*", line) and "return" not in line \
                    and "=" not in line and "(" in line:
                start = offset + len(line) - len(line.lstrip())
                found.append((path, number, "deletion", start,
                              offset + len(line.rstrip()), ";"))
        offset += len(line) + 1
    return text, found


def describe(text, mutant):
    path, number, kind, start, end, new = mutant
    line = text.split("\n")[number - 1].strip()
    return f"{path}:{number}: {kind}: {text[start:end].strip() or text[start:end]} -> {new.strip()} | {line}"


def equivalent_keys():
    keys = set()
    if os.path.exists(EQUIVALENT):
        with open(EQUIVALENT, encoding="utf-8") as f:
            for entry in f:
                entry = entry.split("  #", 1)[0].strip()
                if entry and not entry.startswith("#"):
                    keys.add(entry)
    return keys


def key_of(text, mutant):
    """What equivalent.txt names a mutant by: file, line text, change."""
    path, number, kind, start, end, new = mutant
    line = text.split("\n")[number - 1].strip()
    return f"{path} | {line} | {text[start:end].strip()} -> {new.strip()}"


def completed(command, cwd, timeout=None, keep=None):
    """Runs `command` in a session of its own and returns its status and
    the lines of its output that match `keep`. Its whole process group is
    killed at the end, and on a time-out before that is raised: a mutant
    that hangs melsep, started by a test that the time-out ends, must not
    run on behind the suite. The output goes through a file, read a line at
    a time: a mutant that makes melsep print on must not fill this
    process's memory (five suites at once, one of them printing gigabytes,
    once had the whole run killed for memory)."""
    with tempfile.TemporaryFile() as out:
        with subprocess.Popen(command, cwd=cwd, stdout=out if keep else subprocess.DEVNULL,
                              stderr=subprocess.STDOUT if keep else subprocess.DEVNULL,
                              start_new_session=True, preexec_fn=bound_files) as process:
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                kill_group(process.pid)
                process.wait()
                raise
            kill_group(process.pid)
        kept = []
        if keep:
            out.seek(0)
            for line in out:
                line = line.decode("utf-8", "replace")
                if keep.match(line):
                    kept.append(line)
    return process.returncode, "".join(kept)


def bound_files():
    """No file of a mutant's run grows past 8 GiB (the suite's largest, a
    sparse image, has 5): an in-process run that writes on must not fill
    the disk before the time-out."""
    import resource
    resource.setrlimit(resource.RLIMIT_FSIZE, (8 << 30, 8 << 30))


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run(command, cwd, timeout=None):
    return completed(command, cwd, timeout)[0]


def run_others(build, cwd, timeout=TEST_TIMEOUT):
    """The CTest tests outside the GoogleTest suite (--json against its
    schema, the catalog, the words): their status, and what failed."""
    others, _ = completed(["ctest", "--test-dir", build, "-E", "^[A-Z]"],
                          cwd, timeout)
    return others, ([] if others == 0 else ["ctest:json_schema"])


def run_suite(build, cwd, timeout=TEST_TIMEOUT, fail_fast=True):
    """The suite's status, and the names of the tests that failed: the
    GoogleTest suite, then the CTest tests outside it. With `fail_fast`
    the suite stops at its first failure, as most mutants are killed by
    one: a mutant that makes melsep hang then costs one test's time-out,
    not every test's."""
    status, out = completed([os.path.join(build, "tests", "melsep_tests"),
                             "--gtest_brief=1"] +
                            (["--gtest_fail_fast"] if fail_fast else []),
                            cwd, timeout, FAILED)
    failed = sorted(set(FAILED.findall(out)))
    if status != 0:
        return status, failed
    return run_others(build, cwd, timeout)


def load_only(build, cwd, failed):
    """Whether the tests that failed pass when run again: what failed only
    under the load of the other jobs kills nothing."""
    return bool(failed) and failed[0] != "ctest:json_schema" and run(
        [os.path.join(build, "tests", "melsep_tests"),
         "--gtest_filter=" + ":".join(failed)], cwd, TEST_TIMEOUT) == 0


def judge(build, cwd, timeout=TEST_TIMEOUT):
    """A mutant's status and the tests that kill it. A kill must show
    again; where the first failure was the load's, the whole suite
    decides, the tests after that failure too."""
    status, failed = run_suite(build, cwd, timeout)
    if load_only(build, cwd, failed):
        status, failed = run_suite(build, cwd, timeout, fail_fast=False)
        if load_only(build, cwd, failed):
            status, failed = run_others(build, cwd)
    return status, failed


def binaries(build):
    """A digest of what the build made: a mutant that leaves it as it was
    is in code this build does not compile (another system's)."""
    import hashlib
    digest = hashlib.sha256()
    for name in (os.path.join(build, "melsep"),
                 os.path.join(build, "tests", "melsep_tests")):
        with open(name, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def worker(copy, queue, texts, results, lock):
    build = os.path.join(copy, "build", "mutation")
    baseline = binaries(build)
    known = equivalent_keys()
    while True:
        with lock:
            if not queue:
                return
            mutant = queue.pop()
        path, _, _, start, end, new = mutant
        original = texts[path]
        # One that equivalent.txt names would survive the whole suite, the
        # longest a mutant takes: it is taken as it is listed, unrun.
        if key_of(original, mutant) in known:
            with lock:
                results.append((mutant, "survived"))
                done = len(results)
            print(f"[{done}] survived: {describe(original, mutant)}", flush=True)
            continue
        target = os.path.join(copy, path)
        with open(target, "w", encoding="utf-8") as f:
            f.write(original[:start] + new + original[end:])
        try:
            by = ""
            if run(["cmake", "--build", build, "-j2"], copy) != 0:
                outcome = "unbuilt"
            elif binaries(build) == baseline:
                outcome = "uncompiled"
            else:
                try:
                    status, failed = judge(build, copy)
                    outcome = "survived" if status == 0 else "killed"
                    by = " by " + ", ".join(failed[:3]) if failed else f" (status {status})"
                except subprocess.TimeoutExpired:
                    # A suite slowed by the load of the other jobs is no
                    # hang: it must run out of a longer time alone too.
                    with lock:
                        try:
                            status, failed = judge(build, copy, 3 * TEST_TIMEOUT)
                            outcome = "survived" if status == 0 else "killed"
                            by = " by " + ", ".join(failed[:3]) if failed else f" (status {status})"
                        except subprocess.TimeoutExpired:
                            outcome, by = "killed", " (hung)"
        finally:
            with open(target, "w", encoding="utf-8") as f:
                f.write(original)
        with lock:
            results.append((mutant, outcome))
            done = len(results)
        print(f"[{done}] {outcome}: {describe(original, mutant)}"
              f"{by if outcome == 'killed' else ''}", flush=True)


def report(results):
    """The table per file, and the survivors, from (path, outcome, key)."""
    known = equivalent_keys()
    table = collections.defaultdict(collections.Counter)
    survivors = []
    for path, outcome, key in results:
        if outcome == "survived" and key in known:
            outcome = "equivalent"
        if outcome == "uncompiled":
            outcome = "unbuilt"
        table[path][outcome] += 1
        if outcome == "survived":
            survivors.append(key)
    print("\nfile                             killed  survived  equivalent  unbuilt  score")
    total = collections.Counter()
    for path in sorted(table):
        c = table[path]
        total += c
        counted = c["killed"] + c["survived"]
        score = f"{100 * c['killed'] / counted:5.1f} %" if counted else "    -"
        print(f"{path:32} {c['killed']:6} {c['survived']:9} {c['equivalent']:11} "
              f"{c['unbuilt']:8}  {score}")
    counted = total["killed"] + total["survived"]
    if counted:
        print(f"{'all':32} {total['killed']:6} {total['survived']:9} "
              f"{total['equivalent']:11} {total['unbuilt']:8}  "
              f"{100 * total['killed'] / counted:5.1f} %")
    if survivors:
        print("\nsurvivors (add a test, or the line `KEY  # why` to equivalent.txt):")
        for key in sorted(survivors):
            print("  " + key)


def rescore(log):
    """The report of an earlier run's output, with today's equivalent.txt."""
    line = re.compile(r"^\[\d+\] (killed|survived|unbuilt|uncompiled): ([^:]+):\d+: \w+: "
                      r"(.*?) -> (.*?) \| (.*)$")
    results = []
    with open(log, encoding="utf-8") as f:
        for entry in f:
            m = line.match(entry.rstrip("\n"))
            if m:
                outcome, path, old, new, text = m.groups()
                if outcome == "survived":
                    results.append((path, outcome, f"{path} | {text} | {old} -> {new}"))
                else:
                    results.append((path, outcome, ""))
    report(results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sample", type=int, default=0,
                        help="mutants picked at random (0: all)")
    parser.add_argument("--jobs", type=int, default=max(1, len(os.sched_getaffinity(0)) // 3))
    parser.add_argument("--seed", type=int, default=1979)
    parser.add_argument("--rescore", metavar="LOG",
                        help="report an earlier run's output again, with "
                             "today's equivalent.txt, and run nothing")
    parser.add_argument("--survivors", metavar="LOG",
                        help="run only the mutants that survived in an "
                             "earlier run's output, as they are in today's "
                             "sources")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    if args.rescore:
        rescore(args.rescore)
        return 0
    # A shell starts a job in the background with SIGINT ignored, and the
    # suite's runs would inherit that: the tests that interrupt a run with
    # SIGINT would fail for every mutant.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    import glob
    files = []
    for pattern in args.files or DEFAULT_FILES:
        files += sorted(os.path.relpath(p, ROOT)
                        for p in glob.glob(os.path.join(ROOT, pattern)))
    texts, mutants = {}, []
    for path in files:
        texts[path], found = mutants_of(path)
        mutants += found
    random.Random(args.seed).shuffle(mutants)
    if args.survivors:
        with open(args.survivors, encoding="utf-8") as f:
            wanted = {line.strip() for line in f if " | " in line}
        mutants = [m for m in mutants if key_of(texts[m[0]], m) in wanted]
    if args.sample:
        mutants = mutants[:args.sample]
    print(f"{len(mutants)} mutants of {len(files)} files, {args.jobs} jobs", flush=True)

    scratch = tempfile.mkdtemp(prefix="melsep-mutation-")
    copies = []
    try:
        for k in range(args.jobs):
            copy = os.path.join(scratch, str(k))
            subprocess.run(["git", "clone", "-q", ROOT, copy], check=True)
            # The sources as they are, committed or not.
            for path in files + sorted(
                    subprocess.run(["git", "ls-files", "-m", "-o", "--exclude-standard"],
                                   cwd=ROOT, capture_output=True, text=True).stdout.split()):
                source = os.path.join(ROOT, path)
                if os.path.isfile(source):
                    os.makedirs(os.path.dirname(os.path.join(copy, path)), exist_ok=True)
                    shutil.copy2(source, os.path.join(copy, path))
            copies.append(copy)
        def configure(copy):
            build = os.path.join(copy, "build", "mutation")
            subprocess.run(["cmake", "-S", copy, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DMELSEP_BUILD_TESTS=ON"], stdout=subprocess.DEVNULL, check=True)
            subprocess.run(["cmake", "--build", build, "-j4"], stdout=subprocess.DEVNULL,
                           check=True)
        threads = [threading.Thread(target=configure, args=(c,)) for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        queue = list(reversed(mutants))
        results, lock = [], threading.Lock()
        threads = [threading.Thread(target=worker, args=(c, queue, texts, results, lock))
                   for c in copies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    report([(mutant[0], outcome, key_of(texts[mutant[0]], mutant))
            for mutant, outcome in results])
    return 0


if __name__ == "__main__":
    sys.exit(main())
