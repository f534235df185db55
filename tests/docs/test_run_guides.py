"""The guide runner itself: what its output comparison accepts and refuses, and that a guide whose
examples are wrong fails, block by block, while a right one passes. A runner that accepted
everything would let every guide drift unnoticed.

usage: test_run_guides.py KIVO BUILD_DIR
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_guides  # noqa: E402

# (expected lines, actual lines, whether they match)
MATCHES = [
    (["16:39:42 | 00001 | 00004 | 4 | 1 | 0 | 007 "], ["20:22:21 | 00001 | 00004 | 4 | 1 | 0 | 007"], True),
    (["16:39:42 | 00001 | 00004 | 4 | 1 | 0 | 007"], ["20:22:21 | 00001 | 00004 | 4 | 1 | 0 | 008"], False),
    (["00:12:25.854728 | junk: 1 byte | 4D"], ["20:26:31.332016 | junk: 1 byte | 4D"], True),
    # A time to the second does not stand for one with microseconds, nor the other way round.
    (["16:39:42 | x"], ["16:39:42.123456 | x"], False),
    (["16:39:42.123456 | x"], ["16:39:42 | x"], False),
    (['{"time":"2026-01-02T14:05:09.123+01:00","rtt_ms":19.583}'],
     ['{"time":"2027-01-01T20:22:21.727+00:00","rtt_ms":0.417}'], True),
    (["kivo line: /dev/pts/0: 18 bytes sent"], ["kivo line: /dev/pts/17: 18 bytes sent"], True),
    (["kivo line: /dev/pts/0: 18 bytes sent"], ["kivo line: /dev/pts/17: 19 bytes sent"], False),
    # An integer is compared as it is; only a decimal fraction varies.
    (["Total Bytes......: 36"], ["Total Bytes......: 35"], False),
    (['{"id":1,"packet":{"time":"...","source":4,...}}'],
     ['{"id":1,"packet":{"time":"2027-01-01T20:22:21.727+00:00","source":4,"edm":4}}'], True),
    (["a", "...", "d"], ["a", "b", "c", "d"], True),
    (["a", "...", "d"], ["a", "d"], True),
    (["a", "...", "d"], ["a", "b", "c"], False),
    (["a", "b"], ["a", "b", "c"], False),
    ([], [], True),
    ([], ["anything"], False),
]

# A guide with one right block and blocks wrong in each way the runner must catch.
GUIDE = """\
Right:

```sh test
$ kivo encode --to 4 0
54 51 41 04 01 00 48 BA
$ kivo decode 54 51 41 04 01 00 48 BB  # exit 1
rejected (error check failed) | 54 51 41 04 01 00 48 BB
```

Wrong output:

```sh test
$ kivo encode --to 4 0
54 51 41 04 01 00 48 BB
```

Wrong status (the command fails, the guide shows none):

```sh test
$ kivo decode 54 51 41 04 01 00 48 BB
rejected (error check failed) | 54 51 41 04 01 00 48 BB
```

Wrong background output, seen only once the line has ended:

```sh test
$ kivo line --ends 2 &
...
^C
kivo line: 9999 bytes relayed, 0 dropped, 0 flipped, 0 inserted
$ kivo send /dev/pts/1 --to 0 5 >/dev/null
```

A list of commands, one of which fails:

```sh test
kivo encode --to 4 0
kivo encode --to 99999999 0
```

Not marked, never run:

```sh
kivo no-such-command
```
"""


def main():
    kivo, build = sys.argv[1], sys.argv[2]
    failed = 0
    for expected, actual, want in MATCHES:
        if run_guides.matches(expected, actual) != want:
            failed += 1
            print(f"FAIL matches({expected!r}, {actual!r}) is not {want}")
    with tempfile.TemporaryDirectory() as tmp:
        os.mkdir(os.path.join(tmp, "docs"))
        open(os.path.join(tmp, "docs", "bus.md"), "w").close()
        links = run_guides.broken_links(
            "docs/tools.md", "[a](bus.md) [b](../docs/bus.md#nodes) [c](docs/bus.md) [d](x.md)\n"
            "`[e](y.md)` [f](https://example.org/) [g](#exit-status)\n```\n[h](z.md)\n```\n", tmp)
        if links != ["docs/bus.md", "x.md"]:
            failed += 1
            print(f"FAIL broken_links found {links}, not the two broken ones")
        with open(os.path.join(tmp, "guide.md"), "w", encoding="utf-8") as f:
            f.write(GUIDE)
        p = subprocess.run([sys.executable, run_guides.__file__, "--kivo", kivo, "--source", tmp,
                            "--build", build, "guide.md"], capture_output=True, text=True,
                           timeout=120)
    lines = p.stdout.splitlines()
    verdicts = [l.split()[0] + " " + l.split()[1].rstrip(":") for l in lines
                if l.startswith(("ok ", "FAIL ", "skip "))]
    want = ["ok guide.md:3", "FAIL guide.md:13", "FAIL guide.md:20", "FAIL guide.md:27",
            "FAIL guide.md:38"]
    if verdicts != want or p.returncode != 1:
        failed += 1
        print(f"FAIL the runner gave {verdicts} with status {p.returncode}, not {want} with 1;"
              f" its output:\n{p.stdout}{p.stderr}")
    print("ok" if not failed else f"{failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
