"""The demo programs as a user starts them: --help and --version need no display; a display that
cannot be opened ends the program with status 3 and one line on stderr that names it; a bad
option is status 2; what the program says on stderr it says under its own name."""

import os
import re
import subprocess
import sys

PROGRAMS = sys.argv[1:]  # kivo_demo_com1, kivo_demo_com2


def free_display():
    """An X display number with no server behind it."""
    for n in range(90, 400):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise SystemExit("no free X display number")


def run(program, args, display=None, platform=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    if display is not None:
        env["DISPLAY"] = display
    if platform is not None:
        env["QT_QPA_PLATFORM"] = platform
    return subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=60)


failures = []


def check(what, cond, result):
    if not cond:
        failures.append(f"{what}: exit {result.returncode}\nstdout: {result.stdout!r}\n"
                        f"stderr: {result.stderr!r}")


display = free_display()
for program in PROGRAMS:
    name = os.path.basename(program)
    port = name[-1]
    # (what, arguments, DISPLAY, QT_QPA_PLATFORM, exit code, stdout pattern, stderr pattern)
    cases = [
        ("help without a display", ["--help"], None, None, 0,
         rf"^Usage: \S*{name} \[options\]\n(.|\n)*--device <PATH> +Serial device to open instead "
         rf"of port {port}\.", r"^$"),
        ("help with an unusable display", ["-h"], display, None, 0, r"^Usage: ", r"^$"),
        ("version", ["--version"], None, None, 0,
         rf"^{name} \d+\.\d+\.\d+\nkivo library 1\.0 \(\S+libkivo\.so\)\n$", r"^$"),
        ("unusable display", [], display, None, 3, r"^$",
         rf"^{name}: cannot open the display {re.escape(display)}: .*{re.escape(display)}\n$"),
        ("no display at all", [], None, None, 3, r"^$", rf"^{name}: cannot open the display: .+\n$"),
        ("bad option", ["--baud", "9600"], None, "offscreen", 2, r"^$",
         rf"(^|\n){name}: Unknown option 'baud'\.\n$"),
    ]
    for what, args, disp, platform, code, out, err in cases:
        r = run(program, args, disp, platform)
        check(f"{name}: {what}", r.returncode == code and re.search(out, r.stdout)
              and re.search(err, r.stderr), r)

    # On a pseudo-terminal the program notes, under its own name, that the device has no modem
    # lines; it is then ended by its PID.
    master, slave = os.openpty()
    device = os.ttyname(slave)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.Popen([program, "--device", device], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        note = next((line for line in p.stderr if "has no modem lines" in line), "")
    finally:
        p.terminate()
        p.wait(timeout=60)
        p.stderr.close()
        os.close(master)
        os.close(slave)
    if not note.startswith(f"{name}: {device} has no modem lines"):
        failures.append(f"{name}: the modem-line note is not under the program's name: {note!r}")

for f in failures:
    print("FAIL", f)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
