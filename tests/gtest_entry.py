#!/usr/bin/env python3
"""Runs a GoogleTest program as one CTest entry (a single case, or a suite
that shares one peer) and exits with what the entry is: the program's own
status when any case failed, the program's signal when it crashed, 77 when
every case that ran was skipped (the entry's SKIP_RETURN_CODE), 0 when the
cases passed, some skipped beside them or not. The result comes from the
program's JSON report, so a skip marker in the output never hides a
failure, as CTest's SKIP_REGULAR_EXPRESSION would. An entry whose filter
runs no case fails: it checks nothing.

  gtest_entry.py PROGRAM [ARG...]
"""
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile

SKIPPED = 77


def die_with_parent():
    # PR_SET_PDEATHSIG: a time-out that ends this wrapper ends the program too.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="gtest-entry-") as scratch:
        report = os.path.join(scratch, "report.json")
        child = subprocess.Popen([*sys.argv[1:], f"--gtest_output=json:{report}"], preexec_fn=die_with_parent)
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, lambda received, _frame: child.send_signal(received))
        status = child.wait()
        if status == 0:
            try:
                with open(report) as f:
                    suites = json.load(f).get("testsuites", [])
            except (OSError, ValueError) as error:
                print(f"gtest_entry: no readable report from {sys.argv[1]}: {error}", file=sys.stderr)
                return 1
    if status < 0:
        # Ends the same way, so CTest reports the crash as the program's.
        if -status != signal.SIGKILL:
            signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
        return 128 - status
    if status != 0:
        return status
    ran = [case for suite in suites for case in suite.get("testsuite", []) if case.get("status") == "RUN"]
    skipped = [case for case in ran if case.get("result") == "SKIPPED"]
    if not ran:
        print("gtest_entry: the filter ran no case", file=sys.stderr)
        return 1
    if len(skipped) == len(ran):
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
