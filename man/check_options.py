#!/usr/bin/env python3
"""A manual page lists exactly the options that its program's --help lists.

  check_options.py [--subcommands] PAGE.scd PROGRAM

Without --subcommands the page's OPTIONS section is compared with `PROGRAM --help`. With it,
the subcommands are read from the "Commands:" block of `PROGRAM --help`, and each one's
`PROGRAM SUB --help` is compared with the page's section "## NAME SUB"; the OPTIONS section, if
any, is compared with `PROGRAM --help` itself.

Options in a help text: every -x/--name in its usage lines and at the start of its option lines.
Options on a page: the terms of its definition lists (lines starting with *-). The help options
themselves (-h, --help, --help-all) need no entry. Each difference is one line naming the page,
its section and the option, and which side lacks it. Exit status 0 when the two agree.
"""
import os
import re
import subprocess
import sys

IMPLICIT = {"-h", "--help", "--help-all"}
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def help_text(argv):
    env = dict(os.environ)
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    r = subprocess.run(argv, capture_output=True, text=True, timeout=60, env=env)
    if r.returncode != 0:
        raise SystemExit("'%s' exited %d: %s" % (" ".join(argv), r.returncode, r.stderr.strip()))
    return r.stdout


def help_options(text):
    options = set()
    in_usage = False
    for line in text.splitlines():
        if re.match(r"\s*usage:", line, re.I):
            in_usage = True
        elif not line.strip():
            in_usage = False
        if in_usage:
            options.update(OPTION.findall(line.split(":", 1)[1] if ":" in line else line))
            continue
        m = re.match(r"\s+(-\S.*?)(?:\s{2,}|$)", line)
        if m:
            options.update(OPTION.findall(m.group(1)))
    return options - IMPLICIT


def help_subcommands(text):
    subs = []
    in_commands = False
    for line in text.splitlines():
        if re.match(r"\s*commands:\s*$", line, re.I):
            in_commands = True
        elif not line.strip():
            in_commands = False
        elif in_commands:
            m = re.match(r"\s+([a-z][\w-]*)(?:\s{2,}|$)", line)
            if m:
                subs.append(m.group(1))
    return subs


def page_sections(path):
    """{section title: (first line number, set of options)}; "OPTIONS" for the top level."""
    sections = {}
    title = None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            m = re.match(r"(#{1,2})\s+(.*?)\s*$", line)
            if m:
                title = m.group(2)
                sections.setdefault(title, (number, set()))
                continue
            if title is not None and line.startswith("*-"):
                term = line.split("\t", 1)[0]
                sections[title][1].update(re.findall(r"\*(--?[A-Za-z][\w-]*)\*", term))
    return {t: (n, opts - IMPLICIT) for t, (n, opts) in sections.items()}


def compare(page, section, line, documented, listed, command, problems):
    where = "%s, section '%s' (line %d)" % (page, section, line) if line else \
        "%s, section '%s' (missing)" % (page, section)
    for option in sorted(listed - documented):
        problems.append("%s: %s is missing; '%s --help' lists it" % (where, option, command))
    for option in sorted(documented - listed):
        problems.append("%s: %s is documented, but '%s --help' does not list it"
                        % (where, option, command))


def main():
    args = sys.argv[1:]
    subcommands = "--subcommands" in args
    args = [a for a in args if a != "--subcommands"]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    page, program = args
    shown_page = os.path.join(os.path.basename(os.path.dirname(page)), os.path.basename(page))
    name = os.path.basename(program)
    sections = page_sections(page)
    problems = []

    top = help_text([program, "--help"])
    line, documented = sections.get("OPTIONS", (0, set()))
    compare(shown_page, "OPTIONS", line, documented, help_options(top), name, problems)

    if subcommands:
        subs = help_subcommands(top)
        if not subs:
            problems.append("'%s --help' has no 'Commands:' block to read subcommands from"
                            % name)
        for sub in subs:
            title = "%s %s" % (name, sub)
            line, documented = sections.get(title, (0, set()))
            if not line:
                problems.append("%s has no section '## %s' for the subcommand '%s' that '%s "
                                "--help' lists" % (shown_page, title, sub, name))
                continue
            compare(shown_page, title, line, documented,
                    help_options(help_text([program, sub, "--help"])), title, problems)
        for title, (line, _) in sections.items():
            if title.startswith(name + " ") and title[len(name) + 1:] not in subs:
                problems.append("%s, section '%s' (line %d): '%s --help' lists no such "
                                "subcommand" % (shown_page, title, line, name))

    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 1
    print("%s agrees with %s --help" % (shown_page, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
