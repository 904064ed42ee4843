#!/usr/bin/env python3
"""Lists the processes that the tests of one build folder started and left
running: those whose environment carries DOVOZ_TEST_TREE=<build folder>
(CTest gives it to every test, and the test support to every child), and
those whose executable lies in the build folder. Zombies, this program and
its ancestors (CTest, the Secret Service wrapper) are left out, so a run's
own machinery and the session's other processes are never named.

  leftover_processes.py BUILD_DIR           exit status 1 when any is left
  leftover_processes.py BUILD_DIR --count   prints how many, exits 0
"""
import os
import sys


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def ancestors():
    found = set()
    pid = os.getpid()
    while pid > 1:
        found.add(pid)
        stat = read(f"/proc/{pid}/stat")
        if stat is None:
            break
        pid = int(stat[stat.rindex(b")") + 2:].split()[1])
    return found


def marks_tree(environment, build):
    """Whether DOVOZ_TEST_TREE names the build folder, however it is spelled
    (CTest passes the folder as given, which may go through a link)."""
    for entry in environment:
        if entry.startswith(b"DOVOZ_TEST_TREE="):
            return os.path.realpath(entry[len(b"DOVOZ_TEST_TREE="):]) == build.encode()
    return False


def leftovers(build):
    build = os.path.realpath(build)
    skip = ancestors()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in skip:
            continue
        pid = int(name)
        stat = read(f"/proc/{pid}/stat")
        if stat is None or stat[stat.rindex(b")") + 2:stat.rindex(b")") + 3] in (b"Z", b"X"):
            continue
        cmdline = (read(f"/proc/{pid}/cmdline") or b"").replace(b"\0", b" ").strip().decode(errors="replace")
        environment = (read(f"/proc/{pid}/environ") or b"").split(b"\0")
        try:
            executable = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            executable = ""
        marked = marks_tree(environment, build)
        built_here = executable.startswith(build + "/") and "--gtest_list_tests" not in cmdline
        if marked or built_here:
            found.append((pid, cmdline))
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = leftovers(sys.argv[1])
    if "--count" in sys.argv[2:]:
        print(len(found))
        return 0
    for pid, cmdline in found:
        print(f"left running: {pid}: {cmdline}")
    if found:
        print(f"{len(found)} process(es) started by the tests outlived them", file=sys.stderr)
        return 1
    print("no process started by the tests is still running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
