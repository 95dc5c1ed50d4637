#!/usr/bin/env python3
"""Makes a program's manual page from its template, at build time.

    render.py --program BIN --template NAME.1.in --out NAME.1.gz \\
              --version V --date YYYY-MM-DD [--trust TEXT]

The template is manual-page source with placeholders, each filled only when it
appears: @VERSION@, @DATE@, @TRUST@ (a sentence on the root keys the build
trusts), @COMMANDS@ (the plug-in's commands, grouped, from `BIN SendMetadata`)
and @SUBCOMMANDS@ (each of `BIN --help`'s commands with `BIN help COMMAND`).
So the pages list what the programs built say, never a copy kept by hand. The
page is written compressed, as Debian installs manual pages.
"""
import argparse
import gzip
import json
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import cuxhelp  # noqa: E402


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def commands(program):
    return cuxhelp.man_list(json.loads(run(program, "SendMetadata")))


def subcommands(program):
    usage = run(program, "--help")
    names = re.findall(r"^  %s (\S+)" % re.escape(os.path.basename(program)), usage, re.M)
    out = []
    for name in dict.fromkeys(names):
        text = run(program, "help", name).rstrip("\n")
        # Shown line for line; each line guarded on its own.
        out += ['.SS "%s"' % name, ".nf"]
        out += [cuxhelp.roff(line, typed=True) for line in text.split("\n")]
        out.append(".fi")
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser()
    for option in ("--program", "--template", "--out", "--version", "--date"):
        p.add_argument(option, required=True)
    p.add_argument("--trust", default="")
    a = p.parse_args()
    with open(a.template, encoding="utf-8") as f:
        page = f.read()
    fill = {
        "@VERSION@": lambda: a.version,
        "@DATE@": lambda: a.date,
        "@TRUST@": lambda: a.trust,
        "@COMMANDS@": lambda: commands(a.program).rstrip("\n"),
        "@SUBCOMMANDS@": lambda: subcommands(a.program).rstrip("\n"),
    }
    for placeholder, make in fill.items():
        if placeholder in page:
            page = page.replace(placeholder, make())
    left = re.findall(r"@[A-Z]+@", page)
    if left:
        sys.exit("render.py: %s: unknown placeholders %s" % (a.template, " ".join(left)))
    # Level 9 and no name or time in the header: the same bytes on every build.
    with open(a.out, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
