#!/usr/bin/env python3
"""Help texts for the cux plug-in, made from its metadata (`cux SendMetadata`).

Used by the host stand-in (tools/nubira) and by the build, for the manual page.
Nothing here lists the commands: they come from the metadata, and their groups
from the shape of their names, so a command added to the plug-in's table shows
up without a change here (in the last group, when its name fits none).

    cuxhelp.py list            < metadata   every command, grouped
    cuxhelp.py command NAME    < metadata   one command's name, usage and flags
    cuxhelp.py man             < metadata   the grouped list as manual-page source
"""
import json
import re
import sys

# The groups in the order an administrator meets them, each by the names it
# takes (matched whole). A name takes the first group that fits.
GROUPS = [
    ("Crypto units", r"cryptounits|cryptounit-(add|rm)"),
    ("Signature keys", r"sigkeys?(-.+)?"),
    ("Master key parts", r"mks|mk-.+"),
    ("Administrators and signature thresholds",
     r"cryptounit-(admins?|thrhlds?|exit-impr)(-.+)?"),
    ("Master key registers", r"cryptounit-mk(-.+)?"),
    ("Compare, zeroize and control points", r"cryptounit-(compare|zeroize|cp-.+)"),
]
OTHER = "Other commands"


def visible(items):
    return [i for i in (items or []) if not i.get("Hidden")]


def grouped(meta):
    """[(title, [command, ...]), ...] in group order, commands in table order."""
    groups = {title: [] for title, _ in GROUPS}
    groups[OTHER] = []
    for c in visible(meta.get("Commands")):
        title = next((t for t, names in GROUPS if re.fullmatch(names, c["Name"])), OTHER)
        groups[title].append(c)
    return [(t, cs) for t, cs in groups.items() if cs]


def find(meta, name):
    return next((c for c in visible(meta.get("Commands")) if c["Name"] == name), None)


def plugin_line(meta):
    spaces = meta.get("Namespaces") or []
    about = spaces[0].get("Description", "") if spaces else ""
    return "%s - %s" % (meta["Name"], about) if about else meta["Name"]


def version(meta):
    v = meta.get("Version") or {}
    return "%s.%s.%s" % (v.get("Major", 0), v.get("Minor", 0), v.get("Build", 0))


def text_list(meta):
    out = ["NAME:", "   " + plugin_line(meta), "",
           "USAGE:", "   nubira %s COMMAND [ARGUMENTS...]" % meta["Name"], "",
           "VERSION:", "   " + version(meta), "",
           "COMMANDS:"]
    groups = grouped(meta)
    width = max(len(c["Name"]) for _, cs in groups for c in cs) + 3
    for i, (title, commands) in enumerate(groups):
        if i:
            out.append("")
        out.append("  %s:" % title)
        for c in commands:
            out.append("   %-*s%s" % (width, c["Name"], c["Description"]))
    out += ["",
            "Enter 'nubira %s help COMMAND' or 'nubira %s COMMAND --help' for a command's "
            "usage and flags." % (meta["Name"], meta["Name"])]
    return "\n".join(out) + "\n"


def text_command(c):
    out = ["NAME:", "   %s - %s" % (c["Name"], c["Description"]), "",
           "USAGE:", "   %s" % c["Usage"]]
    flags = visible(c.get("Flags"))
    if flags:
        out += ["", "OPTIONS:"]
        width = max(len(f["Name"]) for f in flags) + 2
        for f in flags:
            out.append("   %-*s   %s" % (width, "--" + f["Name"], f["Description"]))
    return "\n".join(out) + "\n"


def roff(text, typed=False):
    """Plain text as it must stand in manual-page source; in what is typed
    (`typed`), a hyphen is the minus sign the shell sees."""
    text = text.replace("\\", "\\e")
    if typed:
        text = text.replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def man_list(meta):
    out = []
    for title, commands in grouped(meta):
        out.append('.SS "%s"' % title.replace('"', ""))
        for c in commands:
            out += [".TP", ".B " + roff(c["Usage"], typed=True), roff(c["Description"])]
            flags = visible(c.get("Flags"))
            if flags:
                out.append(".RS")
                for f in flags:
                    out += [".TP", ".B " + roff("--" + f["Name"], typed=True), roff(f["Description"])]
                out.append(".RE")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) < 2 or argv[1] not in ("list", "command", "man") or \
            (argv[1] == "command") != (len(argv) == 3) or len(argv) > 3:
        print("usage: cuxhelp.py list | command NAME | man  (metadata on standard input)",
              file=sys.stderr)
        return 2
    meta = json.load(sys.stdin)
    if argv[1] == "list":
        sys.stdout.write(text_list(meta))
    elif argv[1] == "man":
        sys.stdout.write(man_list(meta))
    else:
        c = find(meta, argv[2])
        if c is None:
            print("nubira: %s is not a %s command" % (argv[2], meta["Name"]), file=sys.stderr)
            return 1
        sys.stdout.write(text_command(c))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
