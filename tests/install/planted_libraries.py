#!/usr/bin/env python3
"""No program or shared object loads a library from the directory it is run in.

Finds every ELF executable and shared object for this machine under the given roots (directories
are walked; files are taken as they are), then for each one:

  1. reads its RPATH/RUNPATH: every entry must be an absolute directory or start with $ORIGIN.
     An empty entry (a leading, trailing or doubled ':') or a relative one is searched relative
     to the current directory by the dynamic loader;
  2. lists what the loader resolves for it (ld.so --list, as ldd does) while the current
     directory holds a planted copy of every library any of the files needs (libkivo.so.1,
     libgcc_s.so.1, libQt6Core.so.6, ...): no dependency may resolve to a planted file;
  3. executables only: runs it from that directory with a preloaded stub that ends the process
     at __libc_start_main, after the loader has mapped and initialised every dependency but
     before the program's main() runs. Each planted library's constructor leaves a marker file,
     so a planted library that is loaded is seen even where the listing would miss it. The run
     must exit 0.

  planted_libraries.py [--cc CC] [--library-path DIR] ROOT...
  planted_libraries.py --self-test [--cc CC]   shows that a trailing ':' in RUNPATH is caught

--library-path names an absolute directory to the loader as LD_LIBRARY_PATH, for programs built
for a system directory but unpacked elsewhere; otherwise LD_LIBRARY_PATH is cleared.

Exit status 0 when every file passes, 1 when one does not (each finding on its own line), 2 on
a usage error or when no file was found.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ET_EXEC, ET_DYN = 2, 3
PT_INTERP = 3
SKIPPED_DIRS = {"CMakeFiles", ".git", "__pycache__"}
# The C library's own files are not planted: the planted copy itself runs on the C library.
NOT_PLANTED = re.compile(r"^(ld-linux.*|libc\.so\..*|libm\.so\..*|libdl\.so\..*|"
                         r"libpthread\.so\..*|librt\.so\..*|libutil\.so\..*)$")

PLANTED_SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
/* Leaves MARKERS/<own file name> behind when the loader initialises this copy. */
__attribute__((constructor)) static void planted_loaded(void) {
    Dl_info info;
    const char* markers = getenv("KIVO_PLANT_MARKERS");
    if (!markers || !dladdr((void*)planted_loaded, &info) || !info.dli_fname) return;
    const char* name = strrchr(info.dli_fname, '/');
    name = name ? name + 1 : info.dli_fname;
    char path[4096];
    size_t m = strlen(markers), n = strlen(name);
    if (m + n + 2 > sizeof path) return;
    memcpy(path, markers, m);
    path[m] = '/';
    memcpy(path + m + 1, name, n + 1);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, info.dli_fname, strlen(info.dli_fname));
        (void)ignored;
        close(fd);
    }
}
"""

# Ends the process once the loader hands over to the C library: every dependency has been
# loaded and its constructors have run, the program's own code has not.
STOP_SOURCE = r"""
#include <unistd.h>
int __libc_start_main(void) { _exit(0); }
"""


def host_machine():
    with open(sys.executable, "rb") as f:
        return elf_header(f.read(64))


def elf_header(head):
    """(class, byte order, machine) of an ELF header, or None."""
    if len(head) < 20 or head[:4] != b"\x7fELF":
        return None
    order = "<" if head[5] == 1 else ">"
    return head[4], order, struct.unpack(order + "H", head[18:20])[0]


def elf_kind(path, machine):
    """'exe', 'lib' or None (not an ELF file for this machine, or a static executable)."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            ident = elf_header(head)
            if ident is None or ident != machine:
                return None
            cls, order = head[4], "<" if head[5] == 1 else ">"
            e_type = struct.unpack(order + "H", head[16:18])[0]
            if e_type not in (ET_EXEC, ET_DYN):
                return None  # object files
            if cls == 2:
                phoff, = struct.unpack(order + "Q", head[32:40])
                phentsize, phnum = struct.unpack(order + "HH", head[54:58])
            else:
                phoff, = struct.unpack(order + "I", head[28:32])
                phentsize, phnum = struct.unpack(order + "HH", head[42:46])
            has_interp = False
            for i in range(phnum):
                f.seek(phoff + i * phentsize)
                p_type, = struct.unpack(order + "I", f.read(4))
                has_interp |= p_type == PT_INTERP
    except OSError:
        return None
    if has_interp:
        return "exe"
    return "lib" if e_type == ET_DYN else None


def find_elf_files(roots, machine):
    found = []
    for root in roots:
        if os.path.isfile(root):
            candidates = [root]
        else:
            candidates = []
            for dirpath, dirnames, filenames in os.walk(root):
                dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS)
                candidates += [os.path.join(dirpath, n) for n in sorted(filenames)]
        for path in candidates:
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            kind = elf_kind(path, machine)
            if kind:
                found.append((os.path.abspath(path), kind))
    return found


def dynamic_entries(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)
    paths = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.*)\]", out)
    return needed, paths


def bad_search_entries(runpaths):
    bad = []
    for runpath in runpaths:
        for entry in runpath.split(":"):
            if entry == "":
                bad.append("an empty entry (the current directory) in '%s'; a program that "
                           "links kivo is installed with kivo_install_program()" % runpath)
            elif not (entry.startswith("/") or entry.startswith("$ORIGIN")
                      or entry.startswith("${ORIGIN}")):
                bad.append("the relative entry '%s' in '%s'" % (entry, runpath))
    return bad


def compile_shared(cc, source, output, work):
    src = os.path.join(work, os.path.basename(output) + ".c")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", output, src], check=True)


def loader():
    out = subprocess.run(["readelf", "-l", "-W", sys.executable], capture_output=True,
                         text=True).stdout
    m = re.search(r"Requesting program interpreter: (.*)\]", out)
    return m.group(1) if m else None


def check(files, cc, work, library_path=None):
    planted = os.path.join(work, "planted")
    markers = os.path.join(work, "markers")
    os.makedirs(planted)
    os.makedirs(markers)
    stop = os.path.join(work, "stop.so")
    compile_shared(cc, STOP_SOURCE, stop, work)
    template = os.path.join(work, "planted.so")
    compile_shared(cc, PLANTED_SOURCE, template, work)

    entries = {path: dynamic_entries(path) for path, _ in files}
    names = {"libkivo.so", "libkivo.so.1", "libgcc_s.so.1"}
    for needed, _ in entries.values():
        names.update(needed)
    for name in sorted(names):
        if "/" not in name and not NOT_PLANTED.match(name):
            shutil.copy(template, os.path.join(planted, name))

    rtld = loader()
    env = dict(os.environ)
    env.update({"KIVO_PLANT_MARKERS": markers, "QT_QPA_PLATFORM": "offscreen",
                # Sanitizer runtimes insist on coming first; the stub does not touch memory.
                "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0"})
    env.pop("LD_LIBRARY_PATH", None)
    if library_path:
        env["LD_LIBRARY_PATH"] = os.path.abspath(library_path)
    findings = []
    for path, kind in files:
        needed, runpaths = entries[path]
        for bad in bad_search_entries(runpaths):
            findings.append("%s: RPATH/RUNPATH has %s" % (path, bad))
        if rtld:
            listing = subprocess.run([rtld, "--list", path], cwd=planted, env=env,
                                     capture_output=True, text=True, timeout=60).stdout
            # "name => /dir/name (0x...)", or "name (0x...)" when the file was opened by a
            # path without a directory: relative to the current directory.
            for name, resolved in re.findall(r"^\s*(\S+)(?: => (\S+))? \(0x", listing, re.M):
                resolved = resolved or name
                if name.startswith("linux-vdso") or name.startswith("linux-gate"):
                    continue
                full = os.path.realpath(os.path.join(planted, resolved))
                if not resolved.startswith("/") or full.startswith(planted + "/"):
                    findings.append("%s: the loader resolves %s to the planted %s"
                                    % (path, name, full))
        if kind != "exe":
            continue
        run_env = dict(env, LD_PRELOAD=stop)
        try:
            run = subprocess.run([path], cwd=planted, env=run_env, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=60)
            if run.returncode != 0:
                findings.append("%s: run from the planted directory exited %d: %s"
                                % (path, run.returncode, run.stderr.strip()[-400:]))
        except subprocess.TimeoutExpired:
            findings.append("%s: did not stop at start-up within 60 s" % path)
        for marker in sorted(os.listdir(markers)):
            findings.append("%s: loaded the planted %s" % (path, marker))
            os.remove(os.path.join(markers, marker))
    return findings


def self_test(cc, work):
    """A program whose RUNPATH ends in ':' must be caught by every check that applies."""
    src = os.path.join(work, "fixture")
    os.makedirs(src)
    lib = os.path.join(src, "libfixture.so.1")
    compile_shared(cc, "int fixture(void) { return 0; }\n", lib, work)
    main_c = os.path.join(src, "main.c")
    with open(main_c, "w") as f:
        f.write("int fixture(void);\nint main(void) { return fixture(); }\n")
    program = os.path.join(src, "program")
    # What CMake leaves in a build tree: the library's directory, then an empty entry. The
    # library is also planted, and the empty entry is searched after the real directory, so
    # only a dependency missing from it (here libgcc_s.so.1, pulled in by -lgcc_s) is taken
    # from the current directory.
    subprocess.run([cc, main_c, "-o", program, lib, "-Wl,--no-as-needed", "-lgcc_s",
                    "-Wl,--enable-new-dtags,-rpath," + src + ":"], check=True)
    findings = check([(program, "exe")], cc, os.path.join(work, "check"))
    for f in findings:
        print("  self-test finding: " + f)
    wanted = ["an empty entry", "resolves libgcc_s.so.1 to the planted", "loaded the planted"]
    missing = [w for w in wanted if not any(w in f for f in findings)]
    if missing:
        print("planted_libraries: self-test: not caught: " + ", ".join(missing), file=sys.stderr)
        return 1
    print("planted_libraries: self-test: a trailing ':' in RUNPATH is caught")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--library-path")
    parser.add_argument("roots", nargs="*")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="kivo-planted-") as work:
        if args.self_test:
            return self_test(args.cc, work)
        if not args.roots:
            parser.error("no ROOT given")
        files = find_elf_files(args.roots, host_machine())
        if not files:
            print("planted_libraries: no ELF programs or shared objects under "
                  + " ".join(args.roots), file=sys.stderr)
            return 2
        findings = check(files, args.cc, work, args.library_path)
    for f in findings:
        print(f, file=sys.stderr)
    exes = sum(1 for _, kind in files if kind == "exe")
    if findings:
        print("planted_libraries: %d finding(s) in %d files" % (len(findings), len(files)),
              file=sys.stderr)
        return 1
    print("planted_libraries: %d programs and %d shared objects load nothing from the current "
          "directory" % (exes, len(files) - exes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
