#!/usr/bin/env python3
"""The bash completion of kivo, driven as bash drives it, against the kivo it completes.

  test_completion.py COMPLETION_SCRIPT KIVO

A pseudo-terminal is held open for the run, so that a /dev/pts entry exists to be offered.
"""
import os
import subprocess
import sys


def complete(script, kivo, words):
    """COMPREPLY for the command line `words`, the cursor at the end of the last word."""
    quoted = " ".join("'%s'" % w for w in [kivo] + words)
    program = ('source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _kivo; '
               'printf "%%s\\n" "${COMPREPLY[@]}"' % (quoted, len(words)))
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash", script],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or r.stderr:
        raise AssertionError("completing %r: exit %d, %s" % (words, r.returncode, r.stderr))
    return set(line for line in r.stdout.splitlines() if line)


def main():
    script, kivo = sys.argv[1:3]
    master, slave = os.openpty()
    pty = os.ttyname(slave)
    here = os.path.abspath(script)  # some file that exists
    subcommands = {"line", "node", "monitor", "send", "encode", "decode", "capture", "replay"}
    # (words after "kivo", check, what the check is given)
    cases = [
        ([""], "superset", subcommands | {"--help"}),
        (["mon"], "equal", {"monitor"}),
        (["--v"], "equal", {"--version"}),
        (["send", "--w"], "equal", {"--wait"}),
        (["line", "--"], "superset", {"--ends", "--link", "--drop", "--flip", "--insert", "--seed"}),
        (["line", "--link", here[:-1]], "contains", here),   # a name to make: file names
        (["monitor", pty[:-1]], "contains", pty),
        (["node", ""], "only_devices", pty),
        (["send", "--to", "4", pty[:-1]], "contains", pty),
        (["send", pty, "--to", "4", ""], "equal", set()),   # data bytes: nothing to offer
        (["node", pty, "--address", ""], "equal", set()),   # a number
        (["monitor", "--baud", ""], "equal", set()),
        (["encode", "--to", "4", ""], "equal", set()),      # no DEVICE in its usage
        (["decode", "--r"], "equal", {"--raw", "--read"}),
        (["monitor", "--a"], "equal", {"--all"}),
        (["monitor", "--time", ""], "equal", {"abs", "delta"}),   # --time abs|delta: its words
        (["monitor", pty, ""], "equal", set()),   # a second usage form adds no second DEVICE
        (["decode", "--read", here[:-1]], "contains", here),
        (["capture", pty[:-1]], "contains", pty),
        (["capture", pty, "-w", here[:-1]], "contains", here),   # -w FILE: file names
        (["replay", here[:-1]], "contains", here),               # replay FILE DEVICE
        (["replay", here, pty[:-1]], "contains", pty),
        (["replay", here, pty, ""], "equal", set()),
        (["nosuchcommand", ""], "equal", set()),
    ]
    failures = []
    for words, check, want in cases:
        got = complete(script, kivo, words)
        ok = {
            "equal": lambda: got == want,
            "superset": lambda: want <= got,
            "contains": lambda: want in got,
            "only_devices": lambda: want in got and all(g.startswith("/dev/") for g in got),
        }[check]()
        if not ok:
            failures.append("kivo %s<TAB>: got %s, wanted %s %s"
                            % (" ".join(words), sorted(got), check, want))
    os.close(master)
    os.close(slave)
    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print("%d completion cases pass" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
