#!/usr/bin/env python3
"""The default title's own verdict, from what a run of corvaline printed (the title's text comes out as "tty: "
lines on standard error).

The title passes when it printed both of its closing lines ("demo: all checks passed" after its scenes,
"demo: overlays passed" after its code overlays) and no failure line of its own: "demo: checks failed",
"demo: overlays failed" or a "FAIL <check>" line, wherever they stand (a failure printed after a pass still
fails). A run that printed none of the title's lines is no run of the title: with --any it is not judged (a
run of another disc), otherwise it fails.

Prints one line, the verdict, and exits 0 when the title passed (or was not judged), 1 when it failed.

Usage: title_verdict.py [--any] LOG
       title_verdict.py --self-test
"""
import sys

PASS_LINES = ("demo: all checks passed", "demo: overlays passed")
FAIL_LINES = ("demo: checks failed", "demo: overlays failed")


def verdict(text, any_disc=False):
    """(status, line): status 0 passed or not judged, 1 failed."""
    title = []
    for raw in text.splitlines():
        at = raw.find("tty: ")
        if at >= 0:
            title.append(raw[at + len("tty: "):].strip())
    failures = [t for t in title if t in FAIL_LINES or t.startswith("FAIL ")]
    missing = [p for p in PASS_LINES if p not in title]
    judged = [t for t in title if t.startswith("demo: ") or t.startswith("FAIL ") or t.startswith("PASS ")]
    if not judged:
        if any_disc:
            return 0, "title verdict: not judged (the run printed none of the default title's lines)"
        return 1, "title verdict: FAILED (the default title printed no verdict)"
    if failures or missing:
        why = failures + ["missing \"%s\"" % m for m in missing]
        return 1, "title verdict: FAILED (%s)" % "; ".join(why)
    return 0, "title verdict: passed (%s)" % ", ".join(PASS_LINES)


def self_test():
    ok_log = "tty: PASS a\ntty: demo: all checks passed\ntty: demo: overlays passed\n"
    rows = [
        ("both passes, no failure", ok_log, False, 0),
        ("a failure printed after the passes", ok_log + "tty: demo: overlays failed\n", False, 1),
        ("a FAIL line", "tty: FAIL every interrupt source seen\n" + ok_log, False, 1),
        ("checks failed", "tty: demo: checks failed\ntty: demo: overlays passed\n", False, 1),
        ("overlays line missing", "tty: demo: all checks passed\n", False, 1),
        ("checks line missing", "tty: demo: overlays passed\n", False, 1),
        ("no title lines", "corvaline runtime: execution completed\n", False, 1),
        ("no title lines, any disc", "corvaline runtime: execution completed\n", True, 0),
        ("other disc's failure still fails", "tty: FAIL x\n", True, 1),
        ("a PASS line that names a failure", ok_log.replace("PASS a", "PASS demo: checks failed"), False, 0),
    ]
    bad = 0
    for name, log, any_disc, want in rows:
        got, line = verdict(log, any_disc)
        if got != want:
            print("title_verdict self-test: %s: status %d, want %d (%s)" % (name, got, want, line))
            bad += 1
    if bad == 0:
        print("title_verdict self-test: %d rows hold" % len(rows))
    return 1 if bad else 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    any_disc = "--any" in argv
    paths = [a for a in argv if a != "--any"]
    if len(paths) != 1:
        print("usage: title_verdict.py [--any] LOG | --self-test", file=sys.stderr)
        return 2
    try:
        with open(paths[0], encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        print("title verdict: FAILED (cannot read %s: %s)" % (paths[0], e.strerror))
        return 1
    status, line = verdict(text, any_disc)
    print(line)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
