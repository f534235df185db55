"""Runs the shell blocks a guide marks as runnable against the build, so that the guides cannot
drift from what the programs do. The marking and the rules are described at the top of
docs/building.md; in short:

- a block whose info string is `sh test` is run; `needs=PROG,...` skips it (with a message)
  where one of those programs is missing (a path such as build/dev/demo/kivo_demo_com1: a
  program of the build; `kivo:COMMAND`: a command the tool was built without); `unsanitized`
  skips it in a sanitizer build (--sanitized), for blocks that load the build's library into a
  program built without the sanitizers (Python, a plain C compile);
- a block with `$ ` lines is a transcript: the lines under each command are its expected output
  (stdout and stderr as one stream); a block without is a list of commands, run for their exit
  status only;
- a command ending in `&` runs in the background: it is ready once it has printed a line
  `kivo COMMAND: ...`, and is ended with SIGINT (Ctrl-C) when the block ends, last started first;
  a `^C` line in its expected output is where that happens, and the lines above it are waited for
  before it;
- `/dev/pts/N` in a command is the N-th end of the `kivo line` the block started;
- a block of any language with `file=NAME` in its info string (```python file=example.py) is not
  run: it is written to NAME for the commands of the marked blocks below it, with /dev/pts/N
  resolved as in those commands;
- `# exit N` at the end of a command is its expected exit status, otherwise 0;
- in expected output, a time of day, an ISO 8601 time, a /dev/pts/N device and a decimal
  fraction (a duration) match any other, `...` inside a line matches any text and `...` alone
  on a line any number of lines;
- the blocks of one guide run in order in one fresh directory, which looks like the source tree
  (links to its top-level entries; build/dev is the build under test), so a file one block writes
  is there for the next.

Every relative link of a guide (`[text](path)` outside code blocks) must name a file or
folder of the source tree.

usage: run_guides.py --kivo PATH --source DIR --build DIR [--sanitized] [--show] GUIDE.md...
       run_guides.py --links --source DIR GUIDE.md...
  --show   print what each command printed and its exit status instead of comparing (for
           writing a guide's expected output)
  --links  only check the guides' links
"""

import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# Upper bound for anything the test waits on; reaching it is a failure, never a synchronisation.
LIMIT = 30.0

FENCE = re.compile(r"^(```+|~~~+)\s*(.*)$")
READY = re.compile(r"^kivo [a-z]+: ")
EXIT = re.compile(r"#\s*exit (\d+)\s*$")
HEREDOC = re.compile(r"<<-?\s*(['\"]?)(\w+)\1")
PTS = re.compile(r"/dev/pts/(\d+)")

# What varies from run to run in expected output, in the order it is looked for at each place.
VARYING = re.compile(
    r"(?P<iso>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:[+-]\d\d:\d\d|Z))"
    r"|(?P<time>\d\d:\d\d:\d\d(?P<frac>\.\d+)?)"
    r"|(?P<pts>/dev/pts/\d+)"
    r"|(?P<dec>\d+\.\d+)"
    r"|(?P<any>\.\.\.)")
PATTERN = {
    "iso": r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:[+-]\d\d:\d\d|Z)",
    "pts": r"/dev/pts/\d+",
    "dec": r"\d+\.\d+",
    "any": r".*?",
}


class Failure(Exception):
    pass


class Command:
    def __init__(self, text, line):
        self.text = text          # as the guide shows it, comments and heredoc included
        self.line = line          # its line in the guide
        self.expected = None      # expected output lines, None when not compared
        m = EXIT.search(text.split("\n", 1)[0])
        self.status = int(m.group(1)) if m else 0
        core = strip_comment(text.split("\n", 1)[0]).rstrip()
        self.background = core.endswith("&") and not core.endswith("&&")
        if self.background:
            self.text = core[:-1].rstrip()


class File:
    """A block the guide's commands use as a file."""

    def __init__(self, name, text):
        self.name = name
        self.text = text


class Block:
    def __init__(self, guide, line, options):
        self.guide = guide
        self.line = line
        self.options = options
        self.commands = []

    def where(self, cmd=None):
        return f"{self.guide}:{cmd.line if cmd else self.line}"


def strip_comment(line):
    """The line without a trailing shell comment (a '#' outside quotes after a blank)."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] in " \t"):
            return line[:i]
    return line


def parse(guide, text):
    """The marked blocks of a guide, each with its commands and their expected output."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info = m.group(1), m.group(2).split()
        start = i + 1
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            i += 1
        body = lines[start:i]
        i += 1
        named = [o[len("file="):] for o in info if o.startswith("file=")]
        if named:
            blocks.append(File(named[0], "\n".join(body) + "\n"))
            continue
        if info[:2] != ["sh", "test"]:
            continue
        options = dict(o.split("=", 1) if "=" in o else (o, "") for o in info[2:])
        block = Block(guide, start, options)
        transcript = any(l.startswith("$ ") for l in body)
        j = 0
        while j < len(body):
            raw = body[j]
            if transcript and not raw.startswith("$ "):
                if not block.commands:
                    raise Failure(f"{guide}:{start + j + 1}: output before the first command")
                block.commands[-1].expected.append(raw)
                j += 1
                continue
            if not transcript and (not raw.strip() or raw.lstrip().startswith("#")):
                j += 1
                continue
            at = start + j + 1
            cmd = raw[2:] if transcript else raw
            j += 1
            while strip_comment(cmd).rstrip().endswith("\\") and j < len(body):
                cmd += "\n" + body[j]
                j += 1
            doc = HEREDOC.search(strip_comment(cmd))
            if doc:
                while j < len(body):
                    cmd += "\n" + body[j]
                    j += 1
                    if body[j - 1].strip() == doc.group(2):
                        break
            c = Command(cmd, at)
            if transcript:
                c.expected = []
            block.commands.append(c)
        for c in block.commands:
            if c.expected is not None:
                while c.expected and not c.expected[-1].strip():
                    c.expected.pop()
        blocks.append(block)
    return blocks


def line_pattern(expected):
    out = []
    pos = 0
    for m in VARYING.finditer(expected):
        out.append(re.escape(expected[pos:m.start()]))
        kind = m.lastgroup if m.lastgroup != "frac" else "time"
        if kind == "time":
            out.append(r"\d\d:\d\d:\d\d\.\d+" if m.group("frac") else r"\d\d:\d\d:\d\d(?![.\d])")
        else:
            out.append(PATTERN[kind])
        pos = m.end()
    out.append(re.escape(expected[pos:]))
    return re.compile("".join(out))


def matches(expected, actual):
    """Whether the actual lines are the expected ones, '...' lines standing for any lines."""
    pats = [None if e.strip() == "..." else line_pattern(e.rstrip()) for e in expected]
    actual = [a.rstrip() for a in actual]
    memo = {}

    def at(i, j):
        if (i, j) in memo:
            return memo[i, j]
        if i == len(pats):
            r = j == len(actual)
        elif pats[i] is None:
            r = at(i + 1, j) or (j < len(actual) and at(i, j + 1))
        else:
            r = j < len(actual) and pats[i].fullmatch(actual[j]) is not None and at(i + 1, j + 1)
        memo[i, j] = r
        return r

    return at(0, 0)


def show(lines):
    return "\n".join("    " + l for l in lines) if lines else "    (nothing)"


class Background:
    """A background command: its own process group, its output (stdout and stderr as one stream)
    collected line by line by a reader thread."""

    def __init__(self, cmd, argv, cwd, env):
        self.cmd = cmd
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, start_new_session=True)
        self.lines = []
        self.arrived = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            self.arrived.put(True)
        self.arrived.put(False)

    def wait_for(self, done, what, limit=LIMIT):
        """Waits until done(lines) holds; the process ending first is a failure."""
        deadline = time.monotonic() + limit
        ended = False
        while not done(self.lines):
            if ended:
                raise Failure(f"it ended before {what}; its output:\n{show(self.lines)}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no {what} within {limit} s; its output:\n{show(self.lines)}")
            try:
                ended = not self.arrived.get(timeout=left)
            except queue.Empty:
                pass

    def interrupt(self):
        """SIGINT to its process group, as Ctrl-C in its terminal; returns its exit status."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGINT)
        try:
            status = self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"it did not end within {LIMIT} s of SIGINT")
        self.reader.join(timeout=LIMIT)
        return status

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def run_block(block, cwd, env, files):
    started = []
    ends = None

    def resolve(text):
        if not PTS.search(text):
            return text
        if ends is None:
            raise Failure(f"{block.where()}: the block names /dev/pts/N but starts no kivo line")

        def end(m):
            n = int(m.group(1))
            if n >= len(ends):
                raise Failure(f"{block.where()}: /dev/pts/{n}, but the line has {len(ends)} ends")
            return ends[n]
        return PTS.sub(end, text)

    try:
        for cmd in block.commands:
            text = resolve(cmd.text)
            for f in files:
                with open(os.path.join(cwd, f.name), "w", encoding="utf-8") as out:
                    out.write(resolve(f.text) if ends is not None else f.text)
            if cmd.background:
                bg = Background(cmd, ["bash", "-c", text], cwd, env)
                started.append(bg)
                try:
                    bg.wait_for(lambda ls: any(READY.match(l) for l in ls), "ready line")
                except Failure as e:
                    raise Failure(f"{block.where(cmd)}: {cmd.text}: {e}")
                if ends is None and re.match(r"\s*kivo line\b", cmd.text):
                    ends = [l.strip() for l in bg.lines if l.startswith("/dev/")]
                continue
            try:
                p = subprocess.run(["bash", "-c", text], cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, timeout=LIMIT)
            except subprocess.TimeoutExpired:
                raise Failure(f"{block.where(cmd)}: {cmd.text}: still running after {LIMIT} s")
            out = p.stdout.split("\n")
            if out and out[-1] == "":
                out.pop()
            check(block, cmd, p.returncode, out)
        for bg in reversed(started):
            cmd = bg.cmd
            shown = cmd.expected
            try:
                if shown and not SHOW:
                    before = shown[:shown.index("^C")] if "^C" in shown else shown
                    bg.wait_for(lambda ls: matches(before + ["..."], ls),
                                "output as the guide shows it before Ctrl-C")
                status = bg.interrupt()
            except Failure as e:
                raise Failure(f"{block.where(cmd)}: {cmd.text}: {e}")
            check(block, cmd, status, bg.lines, [l for l in shown or [] if l != "^C"] or None)
    finally:
        for bg in started:
            bg.kill()


SHOW = False


def check(block, cmd, status, out, expected="from the command"):
    if SHOW:
        print(f"--- {block.where(cmd)}: {cmd.text}  (exit {status})\n" + "\n".join(out))
        return
    if expected == "from the command":
        expected = cmd.expected
    if status != cmd.status:
        raise Failure(f"{block.where(cmd)}: {cmd.text}\n  exit status {status}, the guide "
                      f"expects {cmd.status}; its output:\n{show(out)}")
    if expected is not None and not matches(expected, out):
        raise Failure(f"{block.where(cmd)}: {cmd.text}\n  the guide shows:\n{show(expected)}\n"
                      f"  it printed:\n{show(out)}")


LINK = re.compile(r"\]\(([^)\s]+)\)")


def broken_links(guide, text, source):
    """The relative links of a guide, outside its code blocks, that name nothing in the tree."""
    prose = re.sub(r"^(```+|~~~+).*?^\1", "", text, flags=re.S | re.M)
    prose = re.sub(r"`[^`\n]*`", "", prose)
    broken = []
    for m in LINK.finditer(prose):
        target = m.group(1).split("#", 1)[0]
        if not target or re.match(r"[a-z]+:", target):
            continue
        path = os.path.normpath(os.path.join(source, os.path.dirname(guide), target))
        if not os.path.exists(path):
            broken.append(m.group(1))
    return broken


def workspace(source, build):
    """A fresh directory that looks like the source tree's root: links to its top-level entries
    and build/dev pointing at the build under test."""
    root = tempfile.mkdtemp(prefix="kivo-guide-")
    for name in os.listdir(source):
        if name != "build" and not name.startswith("."):
            os.symlink(os.path.join(source, name), os.path.join(root, name))
    os.mkdir(os.path.join(root, "build"))
    os.symlink(build, os.path.join(root, "build", "dev"))
    return root


def skip_reason(block, kivo, cwd, sanitized):
    if sanitized and "unsanitized" in block.options:
        return "loads the library into a program without the sanitizers, and this build has them"
    for prog in filter(None, block.options.get("needs", "").split(",")):
        if prog.startswith("kivo:"):
            command = prog[len("kivo:"):]
            p = subprocess.run([kivo, command, "--help"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=LIMIT)
            if p.returncode != 0:
                return f"needs 'kivo {command}', which this build does not have"
        elif "/" in prog:
            if not os.access(os.path.join(cwd, prog), os.X_OK):
                return f"needs {prog}, which this build does not have"
        elif not shutil.which(prog):
            return f"needs {prog}, which is not installed"
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kivo")
    ap.add_argument("--source", required=True)
    ap.add_argument("--build")
    ap.add_argument("--show", action="store_true")
    ap.add_argument("--links", action="store_true")
    ap.add_argument("--sanitized", action="store_true")
    ap.add_argument("guides", nargs="+")
    args = ap.parse_args()
    global SHOW
    SHOW = args.show
    if args.links:
        bad = 0
        for guide in args.guides:
            with open(os.path.join(args.source, guide), encoding="utf-8") as f:
                for link in broken_links(guide, f.read(), args.source):
                    bad += 1
                    print(f"FAIL {guide}: the link {link} names nothing in the tree")
        print(f"{len(args.guides)} guides, {bad} broken links")
        sys.exit(1 if bad else 0)
    if not args.kivo or not args.build:
        ap.error("--kivo and --build are required to run the examples")
    kivo = os.path.abspath(args.kivo)
    env = dict(os.environ)
    # The tool first, then the Python running this test (the one CTest chose, with Debian's
    # modules), then the rest.
    env["PATH"] = os.pathsep.join([os.path.dirname(kivo), os.path.dirname(sys.executable),
                                   env.get("PATH", "")])
    env["LC_ALL"] = "C.UTF-8"
    # Python's output in the order a terminal would show it, stdout not held back in a buffer.
    env["PYTHONUNBUFFERED"] = "1"
    failed = 0
    ran = 0
    for guide in args.guides:
        path = os.path.join(args.source, guide)
        with open(path, encoding="utf-8") as f:
            blocks = parse(guide, f.read())
        cwd = workspace(os.path.abspath(args.source), os.path.abspath(args.build))
        files = []
        try:
            for block in blocks:
                if isinstance(block, File):
                    files.append(block)
                    continue
                reason = skip_reason(block, kivo, cwd, args.sanitized)
                if reason:
                    print(f"skip {block.where()}: {reason}", flush=True)
                    continue
                start = time.monotonic()
                try:
                    run_block(block, cwd, env, files)
                    ran += 1
                    print(f"ok   {block.where()} ({len(block.commands)} commands, "
                          f"{time.monotonic() - start:.1f} s)", flush=True)
                except Failure as e:
                    failed += 1
                    print(f"FAIL {e}", flush=True)
        finally:
            shutil.rmtree(cwd, ignore_errors=True)
    if ran == 0 and failed == 0:
        print("no runnable block in " + ", ".join(args.guides), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
