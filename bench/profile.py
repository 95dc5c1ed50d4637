#!/usr/bin/env python3
"""Where a listing's CPU and memory go: a first and a second listing of one
fleet sampled with perf (DWARF call graphs), and the share of cux's samples
spent in each part, with everything it calls (perf's "children" figure); and,
with valgrind installed, a second listing under massif: the heap at its peak
and the largest parts of it.

    profile.py --cux CUX --sim CUX_SIM --work DIR [--modules N]

scripts/bench runs it last, when perf is installed and may sample. The
parts overlap where one calls the other (the HTTP client is inside the
exchange of a query, the module signature check inside the answer check).
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# (what, how the names' figures add up, the symbols as perf names them).
# "sum": parts that never call one another; "max": one function under
# several names (an inlined and an outlined copy cover the same samples);
# "self": the time in the functions themselves.
PARTS = [
    ("OpenSSL's signature checks (`EVP_DigestVerifyInit`, `EVP_DigestVerifyFinal`)", "sum",
     ["EVP_DigestVerifyFinal", "EVP_DigestVerifyInit"]),
    ("a module's signature on an answer checked, its key found or built",
     "max", ["qx40cmds::(anonymous namespace)::verifyModuleSignature"]),
    ("an OA certificate's signature checked, its signer's key built", "max",
     ["qx40cmds::VerifyOASignature"]),
    ("public keys built from their points (`common::P521PublicKey`)", "max",
     ["common::P521PublicKey"]),
    ("the HTTP client (`sdk::Client::Do`)", "max",
     ["sdk::Client::Do[abi:cxx11]", "sdk::Client::Do"]),
    ("of which libcurl's transfer (`curl_easy_perform`)", "max", ["curl_easy_perform"]),
    ("of which the answer's JSON (`sdk::DecodeJSONAnswer`)", "max", ["sdk::DecodeJSONAnswer"]),
    ("the HTP answer's decoding (`qx40cmds::GetRspPayload`)", "max", ["qx40cmds::GetRspPayload"]),
    ("DOMAINS read (`cuxfuncs::ReadDomains`)", "max", ["cuxfuncs::ReadDomains"]),
    ("DOMAINS written (`common::WriteDomains`)", "max", ["common::WriteDomains"]),
    ("the table shown (`cuxfuncs::outputDomains`)", "max", ["cuxfuncs::outputDomains"]),
    ("malloc and free, in themselves", "self",
     ["malloc", "_int_malloc", "_int_free", "cfree@GLIBC_2.2.5", "free", "malloc_consolidate",
      "__GI___libc_malloc (inlined)", "__GI___libc_free (inlined)", "malloc_consolidate"]),
]


def report(data, sort, children):
    argv = ["perf", "report", "-i", data, "--sort", sort, "--stdio", "-g", "none"]
    argv.append("--children" if children else "--no-children")
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        m = re.match(r"\s*([0-9.]+)%\s+(?:([0-9.]+)%\s+)?(?:\[[.k]\]\s+)?(.*\S)\s*$", line)
        if m:
            rows.append((float(m.group(1)), float(m.group(2) or 0), m.group(3)))
    return rows


def shares(data):
    children = report(data, "sym", True)
    by_name = {}
    for total, self_, name in children:
        by_name.setdefault(name, (total, self_))
    out = []
    for _, how, names in PARTS:
        names = list(dict.fromkeys(names))
        if how == "self":
            out.append(sum(by_name.get(n, (0, 0))[1] for n in names))
        elif how == "sum":
            out.append(sum(by_name.get(n, (0, 0))[0] for n in names))
        else:
            out.append(max(by_name.get(n, (0, 0))[0] for n in names))
    dsos = {name: total for total, _, name in report(data, "dso", False)}
    return out, dsos


def short(name):
    """A C++ function's name without its template arguments and parameters."""
    name = name.replace("[abi:cxx11]", "").replace("(anonymous namespace)::", "")
    out, depth = [], 0
    for c in name:
        if c == "<":
            if depth == 0:
                out.append("<…>")
            depth += 1
        elif c == ">" and depth > 0:
            depth -= 1
        elif depth == 0:
            if c == "(":
                break
            out.append(c)
    text = "".join(out).strip()
    # The return type, when the name has one.
    return text.rsplit(" ", 1)[-1] if " " in text and "::" in text.rsplit(" ", 1)[-1] else text


def peak(massif):
    """The peak snapshot: its heap in bytes and its largest direct parts."""
    text = subprocess.run(["ms_print", massif], capture_output=True, text=True).stdout
    lines = text.splitlines()
    start = next(i for i, l in enumerate(lines) if "(peak)" in l and "Detailed" in l)
    peak_index = re.search(r"(\d+) \(peak\)", lines[start]).group(1)
    for i in range(start, len(lines)):
        m = re.match(r"\s*%s\s+[\d,]+\s+([\d,]+)\s+([\d,]+)" % peak_index, lines[i])
        if m:
            total, useful = (int(x.replace(",", "")) for x in m.groups())
            break
    # Each allocating function, with the caller that made most of it.
    parts = []
    site = re.compile(r"(\|? *)->([0-9.]+)% \(([\d,]+)B\) (?:0x[0-9A-F]+: )?(.*?)(?: \(in .*\))?$")
    for l in lines[i + 1:]:
        if l.startswith("---") or re.match(r"\s*\d+\s+[\d,]+", l):
            break
        m = site.match(l)
        if not m:
            continue
        name = short(m.group(4))
        if m.group(1) == "":
            parts.append([int(m.group(3).replace(",", "")), name, None])
        elif parts and parts[-1][2] is None and m.group(1) == "| ":
            parts[-1][2] = name
    return total, useful, parts


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cux", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--modules", type=int, default=1000)
    args = p.parse_args()

    d = os.path.join(args.work, "profile")
    state, ws, host = (os.path.join(d, x) for x in ("state", "ws", "host"))
    os.makedirs(d)
    os.mkdir(ws, 0o700)
    subprocess.run([args.sim, "init", "--state", state, "--instances", "1", "--modules",
                    str(args.modules), "--units-per-module", "2"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([args.sim, "hostconfig", "--state", state, "--out", host], check=True,
                   stdout=subprocess.DEVNULL)
    log = open(os.path.join(d, "serve.log"), "w")
    sim = subprocess.Popen([args.sim, "serve", "--state", state, "--port", "0"], stdout=log,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        for _ in range(2400):
            if os.path.exists(os.path.join(state, "env")):
                break
            time.sleep(0.05)
        env = dict(os.environ, CUXTOOLFILES=ws, NUBIRA_CONFIG_HOME=host)
        env.pop("CUX_JOURNAL", None)
        with open(os.path.join(state, "env")) as f:
            for line in f:
                key, _, value = line.strip().removeprefix("export ").partition("=")
                env[key] = value
        listing = [args.cux, "cryptounits"]
        # A first listing, unsampled: the simulator has decoded every key since.
        subprocess.run(listing, env=env, check=True, stdout=subprocess.DEVNULL)
        results = {}
        for name in ("first", "second"):
            if name == "first":
                for f in ("DOMAINS", "CRYPTOMODULES"):
                    os.remove(os.path.join(ws, f))
            data = os.path.join(d, name + ".data")
            subprocess.run(["perf", "record", "-q", "-F", "997", "--call-graph", "dwarf,16384",
                            "-o", data, "--"] + listing, env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            results[name] = shares(data)
        heap = None
        if shutil.which("valgrind") and shutil.which("ms_print"):
            out = os.path.join(d, "massif.out")
            subprocess.run(["valgrind", "--tool=massif", "--massif-out-file=" + out] + listing,
                           env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            heap = peak(out)
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait()
        log.close()

    print("| Share of `cux`'s CPU samples, %s modules | first listing | second listing |"
          % f"{args.modules:,}")
    print("|---|---|---|")
    for i, (what, _, _) in enumerate(PARTS):
        print("| %s | %.1f %% | %.1f %% |" % (what, results["first"][0][i], results["second"][0][i]))
    for dso in ("libcrypto.so.3", "[kernel.kallsyms]", "libc.so.6", "libcurl.so.4", "cux",
                "libssl.so.3"):
        first = sum(v for k, v in results["first"][1].items() if k.startswith(dso))
        second = sum(v for k, v in results["second"][1].items() if k.startswith(dso))
        print("| in `%s` itself | %.1f %% | %.1f %% |" % (dso, first, second))
    if heap:
        total, useful, parts = heap
        print()
        print("Heap of a second listing of %s modules at its peak (massif): %.1f MiB (%.1f KiB "
              "for each module, what every run holds included); its largest parts:"
              % (f"{args.modules:,}", total / 1048576, total / 1024 / args.modules))
        print()
        print("| Allocated in | at the peak | per module |")
        print("|---|---|---|")
        for size, what, caller in parts[:10]:
            where = "`%s`" % what if not what.startswith("in ") else what
            if caller and not caller.startswith("in ") and caller != "???":
                where += ", from `%s`" % caller
            print("| %s | %.2f MiB | %.2f KiB |" % (where, size / 1048576,
                                                  size / 1024 / args.modules))


if __name__ == "__main__":
    sys.exit(main())
