"""The `kivo` program as a user types it: bad input gives one clear message on stderr and the
usage (2) or failure (1) exit code, nothing on stdout; known packets decode to their fields."""

import fcntl
import grp
import os
import re
import subprocess
import sys
import tempfile
import termios

import kivotest

KIVO = sys.argv[1]

# (arguments, standard input, exit code, the one stderr line as a regular expression)
BAD_INPUT = [
    ([], "", 2, r"^usage: kivo COMMAND"),
    (["frobnicate"], "", 2, r"^kivo: unknown command 'frobnicate'"),
    (["send", "--to", "4"], "", 2, r"^kivo send: missing DEVICE"),
    (["send", "/dev/null", "7"], "", 2, r"^kivo send: --to is required"),
    (["send", "/dev/null", "--to", "16777216"], "", 2,
     r"^kivo send: --to: 16777216 is out of range \(-1\.\.16777215\)"),
    (["send", "/dev/null", "--to", "-2"], "", 2, r"--to: -2 is out of range"),
    (["send", "/dev/null", "--to", "4", "--from", "abc"], "", 2, r"--from: 'abc' is not a number"),
    (["send", "/dev/null", "--to", "4", "--edm", "8"], "", 2, r"--edm: 8 is out of range \(0\.\.7\)"),
    (["send", "/dev/null", "--to", "4", "--ack", "4"], "", 2, r"--ack: 4 is out of range \(0\.\.3\)"),
    (["send", "/dev/null", "--to", "4", "--cmd", "2"], "", 2, r"--cmd: 2 is out of range \(0\.\.1\)"),
    (["send", "/dev/null", "--to", "4", "256"], "", 2, r"data byte 1: 256 is out of range \(0\.\.255\)"),
    (["send", "/dev/null", "--to", "4", "1", "x"], "", 2, r"data byte 2: 'x' is not a number"),
    (["send", "/dev/null", "--to", "4"] + ["1"] * 513, "", 2, r"513 data bytes are too many"),
    (["send", "/dev/null", "--to", "4", "--wait", "0"], "", 2, r"--wait: 0 is out of range"),
    (["send", "/dev/null", "--to", "4", "--baud", "0"], "", 2,
     r"--baud: 0 is out of range \(1\.\.4294967295\)"),
    (["send", "/dev/null", "--to", "4", "--baud", "4294967296"], "", 2, r"--baud: .* out of range"),
    (["send", "", "--to", "4", "1"], "", 2, r"^kivo send: DEVICE is empty"),
    (["monitor", ""], "", 2, r"^kivo monitor: DEVICE is empty"),
    (["send", "/dev/null", "--to", "4", "-q"], "", 2, r"unknown option '-q'"),
    (["send", "/dev/null", "--to", "4", "--speed", "1"], "", 2, r"unknown option '--speed'"),
    (["send", "/dev/kivo-no-such-device", "--to", "4", "1"], "", 1,
     r"^kivo send: /dev/kivo-no-such-device: no such device$"),
    (["send", "/dev/null", "--to", "4", "1"], "", 1, r"^kivo send: /dev/null is not a serial device$"),
    (["monitor"], "", 2, r"^kivo monitor: missing DEVICE"),
    (["monitor", "/dev/kivo-no-such-device"], "", 1, r"no such device"),
    (["node", "/dev/null"], "", 2, r"^kivo node: --address is required"),
    (["node", "/dev/null", "--address", "0"], "", 2, r"--address: 0 is out of range \(1\.\.16777215\)"),
    (["node", "/dev/null", "--address", "4", "--address", "4"], "", 2, r"--address 4 given twice"),
    (["node", "/dev/null", "--address", "4", "--value", "300"], "", 2, r"--value: 300 is out of range"),
    (["line", "--ends", "1"], "", 2, r"--ends: 1 is out of range \(2\.\.16\)"),
    # The same range as every other --baud.
    (["line", "--baud", "0"], "", 2, r"--baud: 0 is out of range \(1\.\.4294967295\)"),
    (["line", "--baud", "4294967296"], "", 2, r"--baud: 4294967296 is out of range"),
    (["line", "--drop", "1.5"], "", 2, r"--drop: 1\.5 is out of range \(a probability from 0 to 1\)"),
    (["line", "--flip", "often"], "", 2, r"--flip: 'often' is not a number"),
    (["line", "--seed", "-1"], "", 2, r"--seed: -1 is out of range \(0\.\.18446744073709551615\)"),
    (["line", "--seed", "-x"], "", 2, r"--seed: '-x' is not a number"),
    (["line", "extra"], "", 2, r"unexpected argument 'extra'"),
    (["encode", "--to", "4", "--json"], "", 2, r"^kivo encode: unknown option '--json'"),
    (["decode", "54", "zz"], "", 2, r"^kivo decode: 'zz' is not hex"),
    (["decode"], "54 51 4", 1, r"^kivo decode: standard input: '4' is not a whole number"),
    (["decode", "--raw", "54"], "", 2, r"--raw reads standard input"),
    (["decode", "--read", "/dev/null"], "", 1, r"^kivo decode: /dev/null: not a pcapng file"),
    (["decode", "--read", "x", "54"], "", 2, r"--read takes neither --raw nor HEX words"),
    (["monitor", "--all"], "", 2, r"^kivo monitor: missing DEVICE"),
    (["monitor", "", "--all"], "", 2, r"^kivo monitor: DEVICE is empty"),
    (["monitor", "/dev/null", "--time", "soon"], "", 2, r"--time 'soon' is neither abs nor delta"),
    (["monitor", "/dev/null", "--resync", "--no-resync"], "", 2, r"exclude each other"),
    (["monitor", "/dev/null", "--stats", "0"], "", 2, r"--stats: 0 is out of range \(1\.\.86400\)"),
    (["monitor", "--read", "x", "/dev/null"], "", 2, r"--read takes the capture instead of a DEVICE"),
    (["monitor", "--read", "/dev/kivo-no-such-file"], "", 1,
     r"^kivo monitor: /dev/kivo-no-such-file: No such file or directory$"),
    (["monitor", "/dev/null", "--all"], "", 1, r"^kivo monitor: /dev/null is not a serial device$"),
    (["capture"], "", 2, r"^kivo capture: missing DEVICE"),
    (["capture", "/dev/null"], "", 2, r"^kivo capture: missing -w FILE"),
    (["replay", "x"], "", 2, r"^kivo replay: need FILE and DEVICE"),
    (["replay", "x", "", "--speed", "2"], "", 2, r"^kivo replay: DEVICE is empty"),
    (["replay", "x", "/dev/null", "--speed", "0"], "", 2,
     r"--speed '0' is not a number from 0\.001 to 1000"),
    (["replay", "/dev/kivo-no-such-file", "/dev/null"], "", 1,
     r"^kivo replay: /dev/kivo-no-such-file: No such file or directory$"),
]

# (standard input, exit code, expected stdout)
DECODE = [
    ("54 51 41 04 01 00 48 BA", 0,
     "packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA\n"),
    ("54 51 21 04 01 00 77", 0,
     "packet source=1 destination=4 EDM=2 ACK=1 CMD=0 data=[0] | 54 51 21 04 01 00 77\n"),
    ("54 51 31 04 01 00 2E", 0,
     "packet source=1 destination=4 EDM=3 ACK=1 CMD=0 data=[0] | 54 51 31 04 01 00 2E\n"),
    ("54 90 01 01 2C 05 07", 0,
     "packet source=5 destination=300 EDM=0 ACK=0 CMD=0 data=[7] | 54 90 01 01 2C 05 07\n"),
    # As captured from the line: the preamble, a corrupted CRC, a cut packet at the end.
    ("4D 54 51 41 04 01 00 48 BA\n4D 54 51 41 04 01 00 48 BB\n4D 54 51 41", 1,
     "junk | 4D\n"
     "packet source=1 destination=4 EDM=4 ACK=1 CMD=0 data=[0] | 54 51 41 04 01 00 48 BA\n"
     "junk | 4D\n"
     "rejected (error check failed) | 54 51 41 04 01 00 48 BB\n"
     "junk | 4D\n"
     "incomplete (3 bytes, input ended) | 54 51 41\n"),
]


def test_bad_input():
    problems = []
    for args, stdin, code, message in BAD_INPUT:
        got_code, out, err = kivotest.run([KIVO] + args, stdin)
        lines = err.splitlines()
        if got_code != code:
            problems.append(f"{args[:6]}: exit {got_code}, expected {code}; stderr {err!r}")
        elif args and (len(lines) != 1 or not re.search(message, lines[0])):
            problems.append(f"{args[:6]}: stderr {err!r} does not match {message!r}")
        elif not args and not re.search(message, err):
            problems.append(f"{args}: stderr {err!r} does not match {message!r}")
        elif out:
            problems.append(f"{args[:6]}: wrote to stdout: {out!r}")
    if problems:
        raise kivotest.TestFailure("\n  " + "\n  ".join(problems))


def test_output_that_cannot_be_written():
    """A full or closed standard output ends every command with exit 1: one message for a full
    one, none for a pipe whose reader has gone."""
    for args in (["encode", "--to", "4", "0"], ["decode", "54514104010048BA"], ["--help"],
                 ["--version"], ["send", "--help"]):
        with open("/dev/full", "w") as full:
            p = subprocess.run([KIVO] + args, stdout=full, stderr=subprocess.PIPE, text=True,
                               timeout=kivotest.LIMIT)
        lines = p.stderr.splitlines()
        if p.returncode != 1 or len(lines) != 1 or "No space left on device" not in lines[0]:
            raise kivotest.TestFailure(f"{args} >/dev/full: exit {p.returncode}, {p.stderr!r}")
    read, write = os.pipe()
    os.close(read)
    p = subprocess.run([KIVO, "encode", "--to", "4", "0"], stdout=write, stderr=subprocess.PIPE,
                       text=True, timeout=kivotest.LIMIT)
    os.close(write)
    if p.returncode != 1 or p.stderr:
        raise kivotest.TestFailure(f"encode into a closed pipe: exit {p.returncode}, {p.stderr!r}")


def test_version():
    code, out, err = kivotest.run([KIVO, "--version"])
    if code != 0 or not re.fullmatch(r"kivo \d+\.\d+\.\d+, library 1\.0\n", out) or err:
        raise kivotest.TestFailure(f"--version: {code} {out!r} {err!r}")


def test_decode_prints_each_packet_as_it_arrives():
    """A live filter: each line's packets come out before the next line is written."""
    lines = ["4D 54 51 41 04 01 00 48 BA", "54 51 41 04 01 00 48 BB", "54 51 41"]
    with kivotest.Children() as children:
        for args, chunks in ((["decode"], [(l + "\n").encode() for l in lines]),
                             (["decode", "--raw"], [bytes.fromhex(l) for l in lines])):
            decoder = children.start([KIVO] + args, stdin=subprocess.PIPE)
            into = decoder.proc.stdin.fileno()
            os.write(into, chunks[0])
            decoder.wait_line(r"^packet source=1 destination=4 .* 48 BA$")
            os.write(into, chunks[1])
            decoder.wait_line(r"^rejected \(error check failed\) \| 54 51 41 04 01 00 48 BB$")
            os.write(into, chunks[2])
            decoder.proc.stdin.close()
            decoder.wait_line(r"^incomplete \(3 bytes, input ended\) \| 54 51 41$")
            if decoder.proc.wait(timeout=kivotest.LIMIT) != 1:
                raise kivotest.TestFailure(f"{args}: exit {decoder.proc.returncode}")


def test_busy_device():
    with kivotest.Children() as children:
        line = children.start([KIVO, "line"])
        a = line.wait_line(r"^/dev/").strip()
        line.wait_line(r"^/dev/")
        monitor = children.start([KIVO, "monitor", a])
        monitor.wait_line(r"listening on", "stderr")
        code, out, err = kivotest.run([KIVO, "send", a, "--to", "4", "1"])
        if code != 1 or err.strip() != f"kivo send: {a} is busy (a kivo tool or the demo window has it open)":
            raise kivotest.TestFailure(f"send to a busy end: exit {code}, stderr {err!r}")
        if out:
            raise kivotest.TestFailure(f"send to a busy end wrote {out!r}")
        monitor.stop()
        # A program that asked for exclusive use (as the demo's QSerialPort does) owns the end,
        # also for root, whom the exclusion itself does not stop.
        fd = os.open(a, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.ioctl(fd, termios.TIOCEXCL)
            code, out, err = kivotest.run([KIVO, "send", a, "--to", "4", "1"])
            fcntl.ioctl(fd, termios.TIOCNXCL)
        finally:
            os.close(fd)
        if code != 1 or "busy (another program has it open for exclusive use)" not in err or out:
            raise kivotest.TestFailure(f"send to an exclusive end: exit {code}, stderr {err!r}")
        line.stop()


def test_device_refused_for_permission_names_its_group():
    # The device belongs to a group that may read and write it, and the user is not in that
    # group. Root may open anything, so as root the tool runs as nobody.
    master, slave = os.openpty()
    try:
        path = os.ttyname(slave)
        argv = [KIVO, "send", path, "--to", "4", "1"]
        if os.geteuid() == 0:
            try:
                dialout = grp.getgrnam("dialout").gr_gid
            except KeyError:
                print("skip: no group dialout to give the device to")
                return
            os.chown(path, -1, dialout)
            os.chmod(path, 0o660)
            argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *argv]
            want = (f"kivo send: {path}: permission denied; it belongs to group dialout: join it "
                    f"with 'sudo usermod -aG dialout $USER', then log in again\n")
        else:
            os.chmod(path, 0o000)  # not even its owner; no group would help either
            want = f"kivo send: {path}: permission denied\n"
        code, out, err = kivotest.run(argv)
        if code != 1 or err != want or out:
            raise kivotest.TestFailure(f"send to a device refused for permission: exit {code}, "
                                       f"stderr {err!r}, wanted {want!r}")
    finally:
        os.close(slave)
        os.close(master)


def test_decode_known_packets():
    for stdin, code, expected in DECODE:
        got_code, out, err = kivotest.run([KIVO, "decode"], stdin)
        if got_code != code or out != expected or err:
            raise kivotest.TestFailure(f"decode {stdin!r}: exit {got_code}, stdout {out!r}, "
                                       f"stderr {err!r}")
    # The same bytes given as words, and raw from a capture file.
    code, out, _ = kivotest.run([KIVO, "decode", "54514104", "010048BA"])
    if code != 0 or out != DECODE[0][2]:
        raise kivotest.TestFailure(f"decode from arguments: {code} {out!r}")
    with tempfile.TemporaryFile() as capture:
        capture.write(bytes.fromhex("4D 54 51 41 04 01 00 48 BA"))
        capture.seek(0)
        p = __import__("subprocess").run([KIVO, "decode", "--raw"], stdin=capture,
                                         capture_output=True, text=True, timeout=kivotest.LIMIT)
    if p.returncode != 0 or p.stdout != "junk | 4D\n" + DECODE[0][2]:
        raise kivotest.TestFailure(f"decode --raw: {p.returncode} {p.stdout!r}")


def test_encode_matches_decode():
    code, out, err = kivotest.run([KIVO, "encode", "--to", "4", "0"])
    if code != 0 or out != "54 51 41 04 01 00 48 BA\n":
        raise kivotest.TestFailure(f"encode the Send button's packet: {code} {out!r} {err!r}")
    code, out, _ = kivotest.run([KIVO, "encode", "--to", "300", "--from", "5", "--edm", "0",
                                 "--ack", "0", "0x07"])
    if out != "54 90 01 01 2C 05 07\n":
        raise kivotest.TestFailure(f"encode to 300 from 5: {out!r}")
    code, out, _ = kivotest.run([KIVO, "encode", "--to", "4", "--edm", "1", "9"])
    if out.splitlines() != ["54 51 11 04 01 09"] * 3:
        raise kivotest.TestFailure(f"EDM 1 should queue three copies: {out!r}")


HELP_OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def help_sections(text):
    """The options named in a help text's usage lines, and the options its option lines describe,
    one tuple per line ("-v, --verbose": both spellings of one option)."""
    usage, described, in_usage = set(), [], False
    for line in text.splitlines():
        if line.startswith("usage:"):
            in_usage = True
        elif not line.strip():
            in_usage = False
        if in_usage:
            usage.update(HELP_OPTION.findall(line.split(":", 1)[1] if ":" in line else line))
            continue
        m = re.match(r"\s+(-\S.*?)(?:\s{2,}|$)", line)
        if m:
            described.append(tuple(HELP_OPTION.findall(m.group(1))))
    if "--rs485" in usage:  # "[--rs485 ...]" stands for the options that tune it
        usage.update(o for names in described for o in names if o.startswith("--rts-"))
    return usage, described


def test_help():
    # Every command that 'kivo --help' lists: its help is whole lines with no blank run, and its
    # usage names every option the text below it describes.
    _, top, _ = kivotest.run([KIVO, "--help"])
    commands = re.findall(r"(?m)^  ([a-z]+)  ", top)
    if not commands:
        raise kivotest.TestFailure(f"kivo --help lists no commands: {top!r}")
    for command in commands:
        code, out, err = kivotest.run([KIVO, command, "--help"])
        if code != 0 or not out.startswith(f"usage: kivo {command}") or err:
            raise kivotest.TestFailure(f"kivo {command} --help: {code} {out[:40]!r} {err!r}")
        if not out.endswith("\n") or out.endswith("\n\n") or "\n\n\n" in out:
            raise kivotest.TestFailure(f"kivo {command} --help: not whole lines or a blank run: "
                                       f"...{out[-60:]!r}")
        usage, described = help_sections(out)
        missing = [n for n in described if not usage.intersection(n)]
        if missing:
            raise kivotest.TestFailure(f"kivo {command} --help: usage lacks {sorted(missing)}")


kivotest.main([test_bad_input, test_output_that_cannot_be_written, test_version,
               test_decode_prints_each_packet_as_it_arrives, test_busy_device,
               test_device_refused_for_permission_names_its_group, test_decode_known_packets, test_encode_matches_decode, test_help])
