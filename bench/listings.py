#!/usr/bin/env python3
"""Listings of 100, 1,000 and 10,000 crypto modules, measured against their floors.

Run by scripts/bench (not on its own: it expects the optimised build and a
folder to work in). For each fleet size, one service instance with 2 crypto
units per module is made (untimed) and served by cux-sim; then:

- a first listing with a ceremony journal, whose request lines give the
  text of every request: the listing's requests are rebuilt from them for
  the replay;
- one counted first and second listing: the requests the service logged,
  and the TCP connections cux opened (strace of connect);
- the replay (cux_replay, a bare libcurl client) sends those requests once,
  counted the same way, and what the service logged for it must be what it
  logged for cux: the same method, path and kind for every request;
- rounds, each of: a first listing (no workstation files), a second listing
  (the module cache vouches for every module), the crypto floor of each
  (cux_crypto_floor), and the replay of each. cux's wall time, CPU (user +
  system of the cux process alone, from wait4) and peak resident memory; the
  simulator's CPU over the same run, from /proc/PID/stat.

With --two-cores SIZE, the listings of that size are run once more with the
simulator and cux both pinned to cores 0 and 1 (taskset), and the floors
with them.

Writes the figures as JSON (--out) and prints Markdown.
"""
import argparse
import collections
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
PIN = ["taskset", "-c", "0,1"]


RUSAGE = None  # cux_rusage, set in main


def run_measured(argv, env, stdout=subprocess.DEVNULL):
    """Runs argv through cux_rusage; returns wall seconds, CPU seconds of that
    process (and any child it waited for), peak RSS in KiB, exit status, and
    its output when stdout is PIPE."""
    fd, figures = tempfile.mkstemp(prefix="rusage-")
    os.close(fd)
    try:
        r = subprocess.run([RUSAGE, figures] + argv, env=env, stdin=subprocess.DEVNULL,
                           stdout=stdout)
        with open(figures) as f:
            got = json.load(f)
    finally:
        os.remove(figures)
    return {
        "wall": got["wall"],
        "cpu": got["user"] + got["sys"],
        "rss_kib": got["rss_kib"],
        "status": r.returncode,
        "output": (r.stdout or b"").decode(errors="replace"),
    }


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields; fields[0] is the 3rd.
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


class Service:
    def __init__(self, sim, state, pinned):
        self.state = state
        env_file = os.path.join(state, "env")
        if os.path.exists(env_file):
            os.remove(env_file)
        argv = (PIN if pinned else []) + [sim, "serve", "--state", state, "--port", "0"]
        self.log = open(os.path.join(state, "..", os.path.basename(state) + ".serve.log"), "w")
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        for _ in range(12000):
            if os.path.exists(env_file):
                break
            if self.proc.poll() is not None:
                sys.exit("bench: cux-sim serve stopped: see " + self.log.name)
            time.sleep(0.05)
        self.env = {}
        with open(env_file) as f:
            for line in f:
                key, _, value = line.strip().removeprefix("export ").partition("=")
                self.env[key] = value

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def requests(self):
        path = os.path.join(self.state, "requests.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()
        self.log.close()


def signature(entries):
    """What a client asked for, request by request, order left out: the
    replay sends the same requests, not necessarily in the same order."""
    return collections.Counter((e["method"], e["path"], e["kind"]) for e in entries)


def count_connects(trace):
    with open(trace) as f:
        return sum(1 for line in f if "sin_port=htons" in line)


class Fleet:
    def __init__(self, args, size):
        self.args = args
        self.size = size
        self.dir = os.path.join(args.work, "listing-%d" % size)
        self.state = os.path.join(self.dir, "state")
        self.ws = os.path.join(self.dir, "ws")
        self.host = os.path.join(self.dir, "host")
        os.makedirs(self.dir)
        os.mkdir(self.ws, 0o700)
        subprocess.run([args.sim, "init", "--state", self.state, "--instances", "1", "--modules",
                        str(size), "--units-per-module", "2"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([args.sim, "hostconfig", "--state", self.state, "--out", self.host],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.host, "config.json")) as f:
            self.token = json.load(f)["IAMToken"]

    def env(self, service, **extra):
        env = dict(os.environ)
        env.update(service.env)
        env.update(CUXTOOLFILES=self.ws, NUBIRA_CONFIG_HOME=self.host)
        env.pop("CUX_JOURNAL", None)
        env.update(extra)
        return env

    def forget(self):
        for name in ("DOMAINS", "CRYPTOMODULES"):
            path = os.path.join(self.ws, name)
            if os.path.exists(path):
                os.remove(path)

    def cux(self, service, pinned=False, **extra):
        argv = (PIN if pinned else []) + [self.args.cux, "cryptounits"]
        before = service.cpu()
        r = run_measured(argv, self.env(service, **extra))
        r["sim_cpu"] = service.cpu() - before
        if r["status"] != 0:
            sys.exit("bench: cux cryptounits failed (%d modules)" % self.size)
        return r

    def counted(self, service, argv, env):
        """One run under strace: the requests the service logged for it and
        the connections it opened."""
        trace = os.path.join(self.dir, "connects")
        before = len(service.requests())
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=connect", "-o", trace] + argv,
                       env=env, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return service.requests()[before:], count_connects(trace)

    def replay_file(self, name, gets, posts):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(self.base + "\n" + self.token + "\n")
            for e in gets:
                f.write("GET\t%s\t\n" % e["path"])
            for unit, text in posts:
                body = '{"request":"%s"}' % text
                f.write("POST\t/v1/cux/%s/hsms/%s\t%s\n" % (unit["instance"], unit["hsm_id"], body))
        return path

    def prepare(self, service):
        """The counted runs, and the replay's files checked against them."""
        self.base = service.env["CUX_PRIVATE_ADDR"]
        journal = os.path.join(self.dir, "journal")
        # The texts of the requests, from a first listing with a ceremony
        # journal; not counted, since the journal's lock changes how many
        # queries are in flight at once, and so the connections.
        # Both runs also count the P-521 signature checks cux makes
        # (cux_count_verify): the crypto floor must make as many. A journal
        # changes none of a first listing's checks; the second listing runs
        # without one, since with one the cache would vouch for no module.
        counted = os.path.join(self.dir, "verifications")
        self.checks = {}
        self.forget()
        for name, extra in (("first", {"CUX_JOURNAL": journal}), ("second", {})):
            subprocess.run([self.args.cux, "cryptounits"],
                           env=self.env(service, LD_PRELOAD=self.args.count_verify,
                                        CUX_BENCH_VERIFY_COUNT=counted, **extra),
                           check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            with open(counted) as f:
                self.checks[name] = int(f.read())
        self.forget()
        first, first_conn = self.counted(service, [self.args.cux, "cryptounits"],
                                         self.env(service))
        second, second_conn = self.counted(service, [self.args.cux, "cryptounits"],
                                           self.env(service))
        sent = []  # (unit, request text) in the order the journal has them
        with open(journal) as f:
            for line in f:
                j = json.loads(line)
                if j["type"] == "request":
                    sent.append((j["unit"], j["request"]))
        os.remove(journal)
        by_unit = collections.defaultdict(list)
        for unit, text in sent:
            by_unit[unit["hsm_id"]].append((unit, text))
        # A second listing asks each module's first unit what a first listing
        # asks it first (its certificate and its attributes), and nothing else.
        second_posts = []
        asked = collections.Counter(e["hsm_id"] for e in second if e["route"] == "htp")
        for hsm, n in asked.items():
            second_posts.extend(by_unit[hsm][:n])
        self.files = {
            "first": self.replay_file("first.replay", [e for e in first if e["method"] == "GET"],
                                      sent),
            "second": self.replay_file("second.replay",
                                       [e for e in second if e["method"] == "GET"], second_posts),
        }
        self.counts = {"first": (len(first), first_conn), "second": (len(second), second_conn)}
        # The chain's length, from what the first listing asked: each module's
        # certificate 0, then one request per certificate above it and the
        # refusal that ends the walk.
        certs = collections.Counter(e["hsm_id"] for e in first if e["kind"] == "query:device-cert")
        lengths = set(certs.values())
        if len(lengths) != 1 or len(certs) != self.size:
            sys.exit("bench: the modules' chains are not all of one length")
        self.chain = lengths.pop() - 1
        replay_conn = {}
        for name, logged in (("first", first), ("second", second)):
            env = self.env(service)
            got, replay_conn[name] = self.counted(
                service, [self.args.replay, self.files[name], str(self.args.connections)], env)
            if signature(got) != signature(logged) or any(e["status"] != 200 for e in got):
                sys.exit("bench: the replay of the %s listing of %d modules is not what cux sent"
                         % (name, self.size))
        self.replay_connections = replay_conn

    def floor(self, listing, pinned=False, threads=1):
        # One thread, and the simulator's signatures timed too; or the same
        # verifications shared out among the threads the listing queries on.
        argv = (PIN if pinned else []) + [self.args.floor, "--listing", listing, "--modules",
                                          str(self.size), "--chain", str(self.chain),
                                          "--threads", str(threads),
                                          "--sign", "1" if threads == 1 else "0"]
        r = run_measured(argv, dict(os.environ), stdout=subprocess.PIPE)
        if r["status"] != 0:
            sys.exit("bench: cux_crypto_floor failed")
        return json.loads(r["output"])

    def replay(self, service, listing, pinned=False):
        argv = (PIN if pinned else []) + [self.args.replay, self.files[listing],
                                          str(self.args.connections)]
        before = service.cpu()
        r = run_measured(argv, self.env(service), stdout=subprocess.PIPE)
        r["sim_cpu"] = service.cpu() - before
        if r["status"] != 0:
            sys.exit("bench: the replay failed: " + r["output"])
        return r

    def round(self, service, pinned=False):
        # A service started again listens on another port.
        if service.env["CUX_PRIVATE_ADDR"] != self.base:
            self.base = service.env["CUX_PRIVATE_ADDR"]
            for path in self.files.values():
                with open(path) as f:
                    lines = f.read().split("\n")
                lines[0] = self.base
                with open(path, "w") as f:
                    f.write("\n".join(lines))
        out = {}
        for listing in ("first", "second"):
            if listing == "first":
                self.forget()
            out[listing] = {"cux": self.cux(service, pinned), "floor": self.floor(listing, pinned),
                            "floor_threads": self.floor(listing, pinned, self.args.connections),
                            "replay": self.replay(service, listing, pinned)}
        return out


def median(rounds, listing, *path):
    values = []
    for r in rounds:
        v = r[listing]
        for p in path:
            v = v[p]
        values.append(v)
    return statistics.median(values)


def summary(fleet, rounds, connections):
    out = {"modules": fleet.size, "runs": len(rounds), "chain": fleet.chain}
    for listing in ("first", "second"):
        requests, conns = fleet.counts[listing]
        made = fleet.checks[listing]
        floor = rounds[0][listing]["floor"]["verifications"]
        if made != floor:
            sys.exit("bench: cux made %d P-521 signature checks in the %s listing of %d modules, "
                     "its crypto floor %d" % (made, listing, fleet.size, floor))
        out[listing] = {
            "checks_counted": made,
            "requests": requests,
            "connections": conns,
            "replay_connections": fleet.replay_connections[listing],
            "wall": median(rounds, listing, "cux", "wall"),
            "cux_cpu": median(rounds, listing, "cux", "cpu"),
            "sim_cpu": median(rounds, listing, "cux", "sim_cpu"),
            "rss_kib": median(rounds, listing, "cux", "rss_kib"),
            "verifications": rounds[0][listing]["floor"]["verifications"],
            "keys_built": rounds[0][listing]["floor"]["keys_built"],
            "crypto_floor": median(rounds, listing, "floor", "verify_cpu"),
            "crypto_floor_threads": median(rounds, listing, "floor_threads", "verify_cpu"),
            "signatures": rounds[0][listing]["floor"]["signatures"],
            "sign_floor": median(rounds, listing, "floor", "sign_cpu"),
            "transport_floor": median(rounds, listing, "replay", "cpu"),
            "replay_wall": median(rounds, listing, "replay", "wall"),
            "replay_sim_cpu": median(rounds, listing, "replay", "sim_cpu"),
        }
    return out


def markdown(results, two_cores):
    lines = []
    lines.append("| Listing | runs | wall | `cux` CPU | `cux-sim` CPU | peak RSS | requests | "
                 "connections | crypto floor (verifications) | `cux` CPU / crypto floor | "
                 "crypto floor on 8 threads | transport floor (replay CPU) | "
                 "`cux` CPU / (crypto + transport) |")
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    rows = [(r, "") for r in results] + [(r, ", 2 cores") for r in two_cores]
    for r, where in rows:
        for listing in ("first", "second"):
            s = r[listing]
            lines.append(
                "| %s, %s modules%s | %d | %.2f s | %.2f s | %.2f s | %.1f MiB | %s | %d | %.2f s "
                "(%s) | %.2f× | %.2f s | %.3f s | %.2f× |"
                % (listing, f"{r['modules']:,}", where, r["runs"], s["wall"], s["cux_cpu"],
                   s["sim_cpu"], s["rss_kib"] / 1024, f"{s['requests']:,}", s["connections"],
                   s["crypto_floor"], f"{s['verifications']:,}", s["cux_cpu"] / s["crypto_floor"],
                   s["crypto_floor_threads"], s["transport_floor"],
                   s["cux_cpu"] / (s["crypto_floor"] + s["transport_floor"])))
    lines.append("")
    for r, where in rows:
        for listing in ("first", "second"):
            s = r[listing]
            text = ("- %s listing of %s modules%s: %s P-521 verifications (as many as cux was "
                    "counted making) and %s public keys "
                    "built (crypto floor %.2f s of CPU); the simulator's %s signatures "
                    "alone take %.2f s; the replay took %.2f s of wall time on %d connections "
                    "(cux-sim %.2f s of CPU)"
                    % (listing, f"{r['modules']:,}", where, f"{s['verifications']:,}",
                       f"{s['keys_built']:,}", s["crypto_floor"], f"{s['signatures']:,}",
                       s["sign_floor"], s["replay_wall"], s["replay_connections"],
                       s["replay_sim_cpu"]))
            if r["cores"] == 2:
                # Both processes on the same two cores: their public-key work
                # alone fills them for this long.
                text += ("; on 2 cores the public-key work of both processes needs %.2f s of "
                         "wall time at best" % ((s["crypto_floor"] + s["sign_floor"]) / 2))
            lines.append(text)
    if len(results) >= 2:
        lines.append("")
        for listing in ("first", "second"):
            slopes = []
            for a, b in zip(results, results[1:]):
                slope = (b[listing]["rss_kib"] - a[listing]["rss_kib"]) / (b["modules"] - a["modules"])
                slopes.append("%.2f KiB per module from %s to %s" % (slope, f"{a['modules']:,}",
                                                                      f"{b['modules']:,}"))
            lines.append("- peak RSS growth, %s listing: %s" % (listing, "; ".join(slopes)))
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cux", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--replay", required=True)
    p.add_argument("--rusage", required=True)
    p.add_argument("--count-verify", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--sizes", required=True, help="SIZE:RUNS,...")
    p.add_argument("--two-cores", type=int, default=0)
    p.add_argument("--connections", type=int, default=8)
    args = p.parse_args()
    global RUSAGE
    RUSAGE = args.rusage

    results, pinned_results = [], []
    for item in args.sizes.split(","):
        size, runs = (int(x) for x in item.split(":"))
        fleet = Fleet(args, size)
        service = Service(args.sim, fleet.state, False)
        try:
            fleet.prepare(service)
            rounds = [fleet.round(service) for _ in range(runs)]
        finally:
            service.stop()
        s = summary(fleet, rounds, args.connections)
        s["cores"] = os.cpu_count()
        results.append(s)
        if size == args.two_cores:
            service = Service(args.sim, fleet.state, True)
            try:
                rounds = [fleet.round(service, pinned=True)]
            finally:
                service.stop()
            s = summary(fleet, rounds, args.connections)
            s["cores"] = 2
            pinned_results.append(s)
        shutil.rmtree(fleet.state)
    with open(args.out, "w") as f:
        json.dump({"sizes": results, "two_cores": pinned_results}, f, indent=1)
    print(markdown(results, pinned_results))


if __name__ == "__main__":
    main()
