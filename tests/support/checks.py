"""Checks for the Python tests that go on past a failure, so that one run
names every fault: each check is printed as "ok: WHAT" or "FAIL: WHAT", and
finish() exits non-zero if any failed.

    from checks import check, finish
"""
import sys

failures = 0


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += not ok


def finish():
    sys.exit(1 if failures else 0)
