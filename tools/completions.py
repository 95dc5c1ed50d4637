#!/usr/bin/env python3
"""Bash completion for the programs, made at build time from what they say of
themselves, so that no list of commands or options is kept here by hand.

    completions.py cux BIN OUT          from `BIN SendMetadata`: `cux …`, `nubira cux …`
                                        and `nb cux …` (the commands, each one's flags
                                        and --help)
    completions.py cux-journal BIN OUT  from `BIN --help`
    completions.py cux-sim BIN OUT      from `BIN --help`: the commands, each one's
                                        options, the values the help lists for them

OUT is the completion script (no "#!": it is sourced, as bash-completion loads
it from its completions folder by the command's name).
"""
import json
import re
import subprocess
import sys

HEADER = ("# bash completion for %s, made from what the built program says of itself\n"
          "# (tools/completions.py); do not edit.\n")


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def words(items):
    """A list of words as one single-quoted shell word."""
    for w in items:
        if not re.fullmatch(r"[A-Za-z0-9_.,|=+:/-]+", w):
            sys.exit("completions.py: %r is not a word a completion can offer" % w)
    return "'" + " ".join(items) + "'"


# ---- cux: from the metadata --------------------------------------------------

def cux_script(metadata):
    meta = json.loads(metadata)
    commands = [c for c in meta.get("Commands") or [] if not c.get("Hidden")]
    names = [c["Name"] for c in commands]
    cases = []
    for c in commands:
        flags = ["--" + f["Name"] for f in c.get("Flags") or [] if not f.get("Hidden")]
        cases.append("        %s) flags=%s ;;" % (c["Name"], words(flags + ["--help"])))
    return HEADER % "cux, nubira cux and nb cux" + """
_cux_commands=%(names)s

# The words of a cux command line from the command name at COMP_WORDS[$1] on:
# the command names there, then the command's flags and --help.
_cux_from() {
    local at=$1 cur=${COMP_WORDS[COMP_CWORD]} flags
    if [ "$COMP_CWORD" -eq "$at" ]; then
        COMPREPLY=($(compgen -W "$_cux_commands" -- "$cur"))
        return
    fi
    case ${COMP_WORDS[at]} in
%(cases)s
        *) return ;;
    esac
    COMPREPLY=($(compgen -W "$flags" -- "$cur"))
}

# cux COMMAND ..., and cux --help | --version
_cux() {
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "$_cux_commands --help --version" -- "${COMP_WORDS[1]}"))
        return
    fi
    _cux_from 1
}

# nubira cux COMMAND ..., nubira cux help COMMAND (nb the same): the cux
# plug-in's part of the host's command line.
_cux_nubira() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "cux" -- "$cur"))
        return
    fi
    [ "${COMP_WORDS[1]}" = cux ] || return
    if [ "$COMP_CWORD" -eq 2 ]; then
        COMPREPLY=($(compgen -W "$_cux_commands help" -- "$cur"))
        return
    fi
    if [ "${COMP_WORDS[2]}" = help ]; then
        [ "$COMP_CWORD" -eq 3 ] && COMPREPLY=($(compgen -W "$_cux_commands" -- "$cur"))
        return
    fi
    _cux_from 2
}

complete -F _cux cux
complete -F _cux_nubira nubira nb
""" % {"names": words(names), "cases": "\n".join(cases)}


# ---- cux-journal and cux-sim: from their help --------------------------------

def usage_lines(helptext, program):
    """{command: usage text} from the "PROGRAM COMMAND …" lines of a usage block
    and the lines that continue them (indented further); "" for the lines that
    name no command (PROGRAM --help)."""
    out = {}
    current = None
    indent = 0
    for line in helptext.split("\n"):
        m = re.match(r"^(\s*(?:usage:|Usage:)?\s*)%s(?: (.*))?$" % re.escape(program), line)
        if m:
            rest = m.group(2) or ""
            first = rest.split(" ", 1)[0] if rest else ""
            current = "" if first.startswith("-") or not first else first
            indent = len(m.group(1))
            out[current] = out.get(current, "") + " " + (rest if current == "" else
                                                         rest[len(first):])
        elif current is not None and line.startswith(" " * (indent + 1)) and line.strip():
            out[current] += " " + line.strip()
        else:
            current = None
    return out


def value_of(option, metavar, lists):
    """How an option's value is completed: the words a help line lists for the
    option, a folder, a file, the words the metavar itself lists, or nothing."""
    if option in lists:
        return ("words", lists[option])
    if metavar in ("DIR", "FOLDER"):
        return ("dirs", [])
    if metavar == "FILE":
        return ("files", [])
    if "|" in metavar:
        return ("words", metavar.split("|"))
    return ("any", [])


def options_of(usage, lists):
    """{option: (how, words)} of one command's usage text; (None, []) for a
    flag that takes no value."""
    opts = {}
    tokens = re.findall(r"--[a-z][a-z0-9-]*(?: [A-Z][A-Z0-9,.]*|\s(?:[0-9a-z]+\|)+[0-9a-z]+)?",
                        usage)
    for t in tokens:
        name, _, metavar = t.partition(" ")
        opts[name] = value_of(name, metavar.strip(), lists) if metavar else (None, [])
    return opts


def value_lists(helptext):
    """The value lists a help prints ("fault kinds: …", "chain faults: …"),
    by the option they are for."""
    lists = {}
    for label, option in (("fault kinds", "--kind"), ("chain faults", "--chain-fault")):
        m = re.search(r"^%s:((?:.*\n)(?:  .*\n)*)" % label, helptext + "\n", re.M)
        if m:
            lists[option] = m.group(1).split()
    return lists


def generic_script(program, commands, positional, top):
    """A completion for PROGRAM COMMAND [OPTIONS…] and PROGRAM TOP-OPTION;
    the commands in `positional` take file names besides their options."""
    fn = "_" + re.sub(r"[^a-z0-9]", "_", program)
    cases = []
    value_cases = []
    for name, opts in commands.items():
        cases.append("        %s) opts=%s ;;" % (name, words(sorted(opts) + ["--help"])))
        for opt, (how, ws) in sorted(opts.items()):
            if how is None:
                continue
            action = {"dirs": 'COMPREPLY=($(compgen -d -- "$cur"))',
                      "files": 'COMPREPLY=($(compgen -f -- "$cur"))',
                      "words": 'COMPREPLY=($(compgen -W %s -- "$cur"))' % words(ws),
                      "any": ":"}[how]
            value_cases.append('        "%s %s") %s; return ;;' % (name, opt, action))
    return HEADER % program + """
%(fn)s() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} opts
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W %(first)s -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]}
    if [ "$command" = help ]; then
        [ "$COMP_CWORD" -eq 2 ] && COMPREPLY=($(compgen -W %(names)s -- "$cur"))
        return
    fi
    # The value of the option before the word being completed.
    case "$command $prev" in
%(values)s
    esac
    case $command in
%(cases)s
        *) return ;;
    esac
    case " %(positional)s " in
        *" $command "*) [[ $cur == -* ]] || { COMPREPLY=($(compgen -f -- "$cur")); return; } ;;
    esac
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
}

complete -F %(fn)s %(program)s
""" % {"fn": fn, "program": program, "first": words(list(commands) + top),
       "names": words(list(commands)), "values": "\n".join(value_cases) or "        *) ;;",
       "cases": "\n".join(cases), "positional": " ".join(sorted(positional))}


def help_script(program, helptext, explains):
    """The completion of cux-journal or cux-sim from its `--help`; `explains`
    when `PROGRAM help COMMAND` explains a command."""
    lists = value_lists(helptext)
    usages = usage_lines(helptext, program)
    commands = {}
    positional = set()
    for name, usage in usages.items():
        if name == "":
            continue
        commands.setdefault(name, {}).update(options_of(usage, lists))
        # A FILE that is not an option's value: the command takes file names.
        bare = re.sub(r"--[a-z-]+ [A-Z]+", "", usage)
        if re.search(r"(^|[\s\[])FILE([\s\]]|$)", bare):
            positional.add(name)
    if not commands:
        sys.exit("completions.py: %s --help names no command" % program)
    # "[init options]": the options of init, where another command takes them.
    for name, usage in usages.items():
        if name and "init options" in usage and "init" in commands:
            commands[name].update(commands["init"])
    top = set(re.findall(r"--[a-z]+", usages.get("", ""))) | {"--help", "--version"}
    if explains:
        top.add("help")
    return generic_script(program, commands, positional, sorted(top))


def main(argv):
    if len(argv) != 4 or argv[1] not in ("cux", "cux-journal", "cux-sim"):
        print(__doc__, file=sys.stderr)
        return 2
    kind, program, out = argv[1:]
    if kind == "cux":
        script = cux_script(run(program, "SendMetadata"))
    else:
        helptext = run(program, "--help")
        first = next(iter(usage_lines(helptext, kind)), "")
        explains = subprocess.run([program, "help", first], capture_output=True).returncode == 0
        script = help_script(kind, helptext, explains)
    with open(out, "w", encoding="utf-8") as f:
        f.write(script)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
