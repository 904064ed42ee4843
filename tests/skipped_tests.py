#!/usr/bin/env python3
"""Names the tests of the last CTest run in each build folder that did not
run, with the reason each gave (a GoogleTest skip's message). scripts/test.sh
ends with it, so a run that left something unchecked says what and why.

  skipped_tests.py BUILD_DIR...
"""
import os
import re
import sys


def skipped_names(build):
    """The names CTest listed under "The following tests did not run"."""
    try:
        with open(os.path.join(build, "ctest.log"), errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    start = text.rfind("The following tests did not run:")
    if start < 0:
        return []
    names = []
    for line in text[start:].splitlines()[1:]:
        match = re.match(r"^\s*\d+ - (.*) \((Skipped|Disabled|Not Run)\)$", line)
        if not match:
            break
        names.append(match.group(1))
    return names


def outputs(build):
    """Each test's output in the last run's log, by name."""
    found = {}
    try:
        with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as f:
            text = f.read()
    except OSError:
        return found
    for block in re.finditer(r"^\d+/\d+ Test: ([^\n]*)\n.*?^Output:\n-+\n(.*?)^<end of output>", text, re.M | re.S):
        found[block.group(1)] = block.group(2)
    return found


def reason(output):
    """GoogleTest prints "FILE:LINE: Skipped" and then the message."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[i + 1:]:
                if not follow or follow.startswith("["):
                    break
                message.append(follow)
            return " ".join(message) or "no reason given"
    return "no reason given"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    for build in sys.argv[1:]:
        names = skipped_names(build)
        if names is None:
            print(f"{build}: no CTest output kept (ctest.log)")
            continue
        if not names:
            print(f"{build}: every test ran")
            continue
        found = outputs(build)
        print(f"{build}: {len(names)} test(s) did not run:")
        for name in names:
            print(f"  {name}: {reason(found.get(name, ''))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
