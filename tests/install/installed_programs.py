#!/usr/bin/env python3
"""Every installed program runs from its install prefix.

  installed_programs.py BUILD_DIR WORK_DIR

Installs BUILD_DIR with `cmake --install BUILD_DIR --prefix WORK_DIR/prefix` (a prefix chosen
at install time, not the configured one), then, from a working directory outside the prefix and
without LD_LIBRARY_PATH:
  - runs every program in PREFIX/bin with --help (exit 0, usage on standard output), and with
    --version where the help offers it;
  - every Wireshark extcap program with --extcap-interfaces;
  - kivo: `kivo encode --to 4 0` prints the worked example's bytes;
  - the demo programs run offscreen; their --version loads the library at run time.
Exit status 0 when all of that holds; each failure is one line on standard error.
"""
import glob
import os
import shutil
import subprocess
import sys

# Programs installed to bin/ and the build option that makes each.
EXPECTED = {"kivo": "KIVO_BUILD_TOOLS", "kivo_demo_com1": "KIVO_BUILD_DEMO",
            "kivo_demo_com2": "KIVO_BUILD_DEMO"}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=60, **kw)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, work = (os.path.abspath(a) for a in sys.argv[1:])
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "elsewhere"))
    install = run(["cmake", "--install", build, "--prefix", prefix])
    if install.returncode != 0:
        print("cmake --install failed:\n" + install.stdout + install.stderr, file=sys.stderr)
        return 1

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("LD_LIBRARY_PATH", None)
    cwd = os.path.join(work, "elsewhere")
    bindir = os.path.join(prefix, "bin")
    programs = sorted(p for p in (os.listdir(bindir) if os.path.isdir(bindir) else [])
                      if os.access(os.path.join(bindir, p), os.X_OK))
    failures = []

    def expect(args, want_in_stdout="", directory=bindir):
        r = run([os.path.join(directory, args[0])] + args[1:], cwd=cwd, env=env)
        shown = " ".join(args)
        if r.returncode != 0:
            failures.append("installed '%s' exited %d: %s" % (shown, r.returncode,
                                                           r.stderr.strip()[-300:]))
        elif want_in_stdout not in r.stdout:
            failures.append("installed '%s' printed %r, expected it to contain %r"
                            % (shown, r.stdout[-300:], want_in_stdout))
        return r.stdout

    for program in programs:
        usage = expect([program, "--help"])
        if not usage.strip():
            failures.append("installed '%s --help' printed nothing on standard output" % program)
        if "--version" in usage:
            expect([program, "--version"])
    if "kivo" in programs:
        expect(["kivo", "encode", "--to", "4", "0"], "54 51 41 04 01 00 48 BA")
    # Wireshark's capture sources, asked what Wireshark asks each of them at its start.
    for extcap in glob.glob(os.path.join(prefix, "lib*", "**", "wireshark", "extcap", "*"),
                            recursive=True):
        expect([os.path.basename(extcap), "--extcap-interfaces"], "extcap {",
               os.path.dirname(extcap))
        programs.append(os.path.relpath(extcap, prefix))
    # Programs the build's options say it makes must have been installed.
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    for program, option in EXPECTED.items():
        if "%s:BOOL=ON" % option in cache and program not in programs:
            failures.append("%s is built (%s) but not installed in %s" % (program, option, bindir))

    for f in failures:
        print(f, file=sys.stderr)
    if failures:
        return 1
    print("installed programs run from %s: %s" % (prefix, " ".join(programs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
