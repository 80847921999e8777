#!/usr/bin/env python3
"""download_bench.py: the downloader's package download beside aria2c (driven by download_bench.sh).

Cases, each against bench/rate_server.py on the build's port, with both of
its kinds of limit (see rate_server.py): "bucket", a token bucket per
connection that pays back part of the time between two answers, and
"answer", each answer paced from its first byte with no burst (as many CDNs
do: time between two answers is lost):
  limited          every connection 4 MiB/s (bucket)
  limited_answer   every connection 4 MiB/s (answer)
  one_slow         every connection 4 MiB/s, one 0.5 MiB/s (the first to ask
                   for a range in the second quarter; see rate_server.py)
                   (bucket)
  one_slow_answer  the same, paced per answer
  no_limit         no rate limit
PLOVEX_DL_BENCH_CASES (names, comma-separated) runs some of them only.
In each case, in turns: PlovexDownloader.exe -auto -debug on a clean prefix
state, native aria2c -x4 -s4 -k1M, and native aria2c -x1 -s1 (one stream).

Times:
  downloader  from the start of its download-information query to the
              moment it had every byte of the package on disk, as the program
              logs both on the system's clock ("query started at N ms of the
              system clock", "package complete at N ms of the system
              clock"). The program is stopped at its end: the package is random
              bytes and would not extract.
  log         the same from its log's time stamps: from "start to query json"
              (the query starts) to "File download successfully" (or "Other
              type file download successfully", the whole-file fallback).
              A line's stamp is taken when the log thread writes it, which
              under load comes long after (up to a second was seen): shown,
              not compared.
  probe       the range probe itself, from its request's start to its answer,
              as the downloader measures it ("range probe answered after N ms,
              its request took M ms": M); also N, the flow's whole wait for
              it (from sending it on the UI thread to its answer there, the
              way through the IO thread included)
  probe span  from the query's answer (the logged answer body) to "Start Multi
              thread Download" (the segments start): the probe and the flow's
              own steps up to the download; also as the server saw it, from the
              answer to the second package request of the run (the first is
              the probe).
  from probe  as the downloader measures it, from sending the range probe
              (right after the query's answer) to the complete package
              ("package complete N ms after the range probe was sent"); the
              log's time stamps are taken when the log thread writes a line,
              so the spans above carry its backlog at either end (tens of ms)
  aria2c      wall clock of the native process.
Every copy is checked against the package's MD5.

Targets (printed, never failed; medians are compared): every case prints the
downloader's time against aria2c -x4: limited (both kinds) at most 1.0 x
aria2c; one slow (both kinds) at most 1.0 x aria2c and at most half the one
stream; no limit at most 2.0 x aria2c, and the probe's share of the
downloader's time under 5 %.
"""

import argparse
import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

MIB = 1048576
LIMIT = 4 * MIB
SLOW = LIMIT // 8
# name, title, rate, slow rate, kind of limit, target against aria2c -x4
CASES = [
    ("limited", "every connection limited to 4 MiB/s (token bucket)", LIMIT, 0, "bucket", 1.0),
    ("limited_answer", "every connection limited to 4 MiB/s (each answer paced, no burst)", LIMIT, 0, "answer",
     1.0),
    ("one_slow", "one connection of four at 1/8 speed (0.5 MiB/s), the others 4 MiB/s (token bucket)", LIMIT, SLOW,
     "bucket", 1.0),
    ("one_slow_answer", "one connection of four at 1/8 speed, the others 4 MiB/s (each answer paced)", LIMIT, SLOW,
     "answer", 1.0),
    ("no_limit", "no limit", 0, 0, "bucket", 2.0),
]
QUERY_START = "start to query json"
FROM_PROBE = re.compile(r"package complete (\d+) ms after the range probe was sent")
COMPLETE_AT = re.compile(r"package complete at (\d+) ms of the system clock")
QUERY_AT = re.compile(r"query started at (\d+) ms of the system clock")
PROBE_ANSWERED = re.compile(r"range probe answered after (\d+) ms, its request took (\d+) ms")
SEGMENTS_START = ("Start Multi thread Download", "Single thread download start")
DONE = ("File download successfully", "Other type file download successfully")
# Lines after which the download cannot complete on its own.
FATAL = re.compile(r"prompt kind|prompt [A-Za-z_]+ \(kind|request download info failed|"
                   r"The server returned an error|main window close requested")
STAMP = re.compile(rb"^(\d+)\.(\d+)\.(\d+) (\d+):(\d+):(\d+):(\d+) ")


def case_query(case):
    return "case?rate=%d&slow_rate=%d&pace=%s" % (case[2], case[3], case[4])


def chosen_cases():
    """The cases PLOVEX_DL_BENCH_CASES names (all when it is not set)."""
    names = [n.strip() for n in os.environ.get("PLOVEX_DL_BENCH_CASES", "").split(",") if n.strip()]
    known = [c[0] for c in CASES]
    for n in names:
        if n not in known:
            raise SystemExit("download_bench: no case %s (there are %s)" % (n, ", ".join(known)))
    return [c for c in CASES if not names or c[0] in names]


def say(text):
    print("download_bench: " + text, flush=True)


def env_int(name, default):
    try:
        value = int(os.environ.get(name, default))
    except ValueError:
        raise SystemExit("download_bench: %s must be an integer" % name)
    if value < 1:
        raise SystemExit("download_bench: %s must be at least 1" % name)
    return value


def file_md5(path):
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
    return md5.hexdigest()


def port_taken(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


def stop(proc, grace=5.0):
    """Stops a process this bench started and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Bench:
    def __init__(self, args):
        self.build = args.build
        self.port = args.port
        self.server_script = args.server
        self.mib = env_int("PLOVEX_DL_BENCH_MIB", 48)
        self.runs = env_int("PLOVEX_DL_BENCH_RUNS", 3)
        self.stream_runs = env_int("PLOVEX_DL_BENCH_STREAM_RUNS", 1)
        self.timeout = env_int("PLOVEX_DL_BENCH_TIMEOUT", 180)
        self.data = os.path.join(self.build, "bench", "download_data")
        self.package = os.path.join(self.data, "package.bin")
        self.prefix = os.environ["WINEPREFIX"]
        self.users = os.path.join(self.prefix, "drive_c", "users")
        self.server = None
        self.app = None
        self.failures = []
        self.results = {}
        self.cases = chosen_cases()

    # ---- helpers --------------------------------------------------------

    def wine(self, *argv, **kw):
        return subprocess.run([os.path.join(self.build, "wine-run")] + list(argv), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def control(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d/_bench/%s" % (self.port, path), timeout=10) as r:
            return json.loads(r.read().decode("utf-8"))

    def user_dirs(self, *parts):
        return glob.glob(os.path.join(self.users, "*", *parts))

    def package_dirs(self, *parts):
        # The package lives in the protected work area under ProgramData.
        return glob.glob(os.path.join(self.prefix, "drive_c", "ProgramData", "PlovexDownloader", "PlovexPackFileder",
                                      *parts))

    def log_files(self):
        return self.user_dirs("AppData", "Local", "Plovex", "PlovexDownloader", "PlovexDownloaderLog*.log")

    def clean_prefix(self, registry):
        """No earlier installation, records, log or package of ours in the prefix."""
        if registry:
            for key in ("Software\\Plovex", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex"):
                for view in ("32", "64"):
                    self.wine("reg", "delete", "HKLM\\" + key, "/f", "/reg:" + view)
        for d in self.user_dirs("AppData", "Local", "Plovex") + self.package_dirs():
            shutil.rmtree(d, ignore_errors=True)
        if registry:
            shutil.rmtree(os.path.join(self.prefix, "drive_c", "Program Files (x86)", "Plovex"), ignore_errors=True)

    # ---- setup ------------------------------------------------------------

    def make_package(self):
        os.makedirs(self.data, exist_ok=True)
        size = self.mib * MIB
        if os.path.isfile(self.package) and os.path.getsize(self.package) == size:
            say("reusing %s" % self.package)
        else:
            say("making a package of %d MiB of random bytes (once)" % self.mib)
            with open(self.package + ".tmp", "wb") as f:
                for _ in range(self.mib):
                    f.write(os.urandom(MIB))
            os.replace(self.package + ".tmp", self.package)
        self.md5 = file_md5(self.package)
        self.size = size

    def start_server(self):
        deadline = time.monotonic() + 120
        while port_taken(self.port):
            if time.monotonic() > deadline:
                raise SystemExit("download_bench: port %d (the endpoint of this build) stays taken: "
                                 "another demo or bench is running?" % self.port)
            say("port %d is taken; waiting for it" % self.port)
            time.sleep(5)
        ready = os.path.join(self.data, "server.port")
        if os.path.exists(ready):
            os.remove(ready)
        self.server_log = open(os.path.join(self.data, "server.log"), "w")
        self.server = subprocess.Popen([sys.executable, self.server_script, "--package", self.package,
                                        "--port", str(self.port), "--ready-file", ready],
                                       stdin=subprocess.DEVNULL, stdout=self.server_log, stderr=subprocess.STDOUT)
        for _ in range(300):
            if os.path.exists(ready):
                break
            if self.server.poll() is not None:
                raise SystemExit("download_bench: the server did not start (see %s)" % self.server_log.name)
            time.sleep(0.1)
        else:
            raise SystemExit("download_bench: the server did not listen on port %d" % self.port)
        self.url = self.control("case?rate=0&slow_rate=0")["url"]
        say("server on port %d serving %s (%d bytes, md5 %s)" % (self.port, self.url, self.size, self.md5))

    def cleanup(self):
        stop(self.app)
        self.app = None
        stop(self.server)
        self.server = None
        ready = os.path.join(self.data, "server.port")
        if os.path.exists(ready):
            os.remove(ready)
        self.clean_prefix(registry=True)
        shutil.rmtree(os.path.join(self.data, "aria2_out"), ignore_errors=True)

    # ---- one run of each client ---------------------------------------------

    def read_log(self):
        lines = []
        for path in self.log_files():
            with open(path, "rb") as f:
                for raw in f:
                    m = STAMP.match(raw)
                    if not m:
                        continue
                    y, mo, d, h, mi, s, ms = (int(x) for x in m.groups())
                    t = datetime.datetime(y, mo, d, h, mi, s, ms * 1000).timestamp()
                    lines.append((t, raw[m.end():].decode("latin-1").rstrip("\r\n")))
        lines.sort(key=lambda item: item[0])
        return lines

    def run_downloader(self, case, run):
        self.clean_prefix(registry=False)
        self.control(case_query(case))
        result = {"ok": False}
        t0 = time.monotonic()
        self.app = subprocess.Popen([os.path.join(self.build, "wine-run"),
                                     os.path.join(self.build, "PlovexDownloader.exe"), "-auto", "-debug"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        problem = None
        deadline = t0 + self.timeout
        while True:
            lines = self.read_log()
            if any(any(d in text for d in DONE) for _, text in lines):
                break
            fatal = next((text for _, text in lines if FATAL.search(text)), None)
            if fatal:
                problem = "stopped: " + fatal
                break
            if self.app.poll() is not None:
                problem = "the downloader ended before the download completed"
                break
            if time.monotonic() > deadline:
                problem = "no complete download within %d s" % self.timeout
                break
            time.sleep(0.05)
        result["wall"] = time.monotonic() - t0
        # The program's own figure comes in the line after the end's.
        settle = time.monotonic() + 10.0
        while problem is None and time.monotonic() < settle and self.app.poll() is None:
            if any(COMPLETE_AT.search(text) for _, text in self.read_log()):
                break
            time.sleep(0.05)
        stop(self.app)
        self.app = None
        lines = self.read_log()
        with open(os.path.join(self.data, "%s_%d.log" % (case[0], run)), "w", encoding="latin-1") as f:
            for t, text in lines:
                f.write("%.3f %s\n" % (t, text))
        records = self.control("records")
        with open(os.path.join(self.data, "%s_%d.server.json" % (case[0], run)), "w") as f:
            json.dump(records, f, indent=1)

        def first(texts, after=None):
            for t, text in lines:
                if (after is None or t >= after) and any(x in text for x in texts):
                    return t
            return None

        query = first((QUERY_START,))
        answer = None
        if query is not None:
            answer = next((t for t, text in lines if t >= query and text.startswith("{")), None)
        segments = first(SEGMENTS_START, query)
        done = first(DONE, query)
        result["retries"] = sum(1 for _, text in lines if "HTTP download failed" in text)
        result["fallback"] = any("download failed,try another!" in text for _, text in lines)
        result["single"] = any("Single thread download start" in text for _, text in lines)
        package = records["records"]
        result["requests"] = len(package)
        result["connections"] = len({r["conn"] for r in package})
        result["served"] = sum(r["bytes"] for r in package) / float(self.size)
        infos = records.get("info_times") or []
        if problem is None:
            missing = [name for name, t in (("query start", query), ("query answer", answer),
                                            ("segments start", segments), ("download end", done)) if t is None]
            if missing:
                problem = "lines missing from the log: " + ", ".join(missing)
        asked = records.get("info_asked") or []
        query_at = next((m for m in (QUERY_AT.search(text) for _, text in lines) if m), None)
        complete_at = next((m for m in (COMPLETE_AT.search(text) for _, text in lines) if m), None)
        if problem is None and (not query_at or not complete_at):
            problem = "no time: the program did not log the start of its query or its end on the system clock"
        if problem is None:
            result["time"] = (int(complete_at.group(1)) - int(query_at.group(1))) / 1000.0
            result["log_time"] = done - query
            if asked:
                result["query_to_server"] = asked[0] - int(query_at.group(1)) / 1000.0
            result["probe_span"] = segments - answer
            probe = next((m for m in (PROBE_ANSWERED.search(text) for _, text in lines) if m), None)
            complete = next((m for m in (FROM_PROBE.search(text) for _, text in lines) if m), None)
            if complete:
                result["from_probe"] = int(complete.group(1)) / 1000.0
            result["query"] = answer - query
            if probe:
                result["probe_wait"] = int(probe.group(1)) / 1000.0
                result["probe"] = int(probe.group(2)) / 1000.0
            starts = sorted(r["t0"] for r in package)
            if infos and len(starts) >= 2:
                result["probe_server"] = starts[1] - infos[-1]
            # The package file itself, not its journal ("<package>.journal").
            copies = sorted(p for p in self.package_dirs("PlovexPackage*")
                            if re.match(r"PlovexPackage-?[0-9a-fA-F]*$", os.path.basename(p)))
            if not copies:
                problem = "the downloaded package is not in the work area's PlovexPackFileder"
            elif file_md5(copies[-1]) != self.md5:
                problem = "the downloaded package differs from the served one (md5 %s)" % file_md5(copies[-1])
        if problem:
            result["problem"] = problem
            self.failures.append("%s run %d, downloader: %s" % (case[0], run, problem))
        else:
            result["ok"] = True
        self.clean_prefix(registry=False)
        return result

    def run_aria2(self, case, run, streams):
        self.control(case_query(case))
        out = os.path.join(self.data, "aria2_out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        argv = ["aria2c", "--no-conf", "-q", "-x%d" % streams, "-s%d" % streams]
        if streams > 1:
            argv.append("-k1M")
        argv += ["-d", out, "-o", "package.bin", "--allow-overwrite=true", "--auto-file-renaming=false",
                 "--max-tries=3", self.url]
        t0 = time.monotonic()
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=self.timeout)
        elapsed = time.monotonic() - t0
        records = self.control("records")
        name = "aria2c -x%d" % streams
        result = {"ok": False, "time": elapsed, "requests": len(records["records"]),
                  "connections": len({r["conn"] for r in records["records"]}),
                  "served": sum(r["bytes"] for r in records["records"]) / float(self.size)}
        copy = os.path.join(out, "package.bin")
        if proc.returncode != 0:
            problem = "exit %d: %s" % (proc.returncode, proc.stdout.decode("utf-8", "replace").strip()[-300:])
        elif not os.path.isfile(copy) or file_md5(copy) != self.md5:
            problem = "the copy differs from the served package"
        else:
            problem = None
        shutil.rmtree(out, ignore_errors=True)
        if problem:
            result["problem"] = problem
            self.failures.append("%s run %d, %s: %s" % (case[0], run, name, problem))
        else:
            result["ok"] = True
        return result

    # ---- the whole bench --------------------------------------------------

    def run(self):
        self.make_package()
        self.clean_prefix(registry=True)
        self.start_server()
        say("%d run(s) of the downloader and of aria2c -x4 per case, %d of the one stream (aria2c -x1 -s1)"
            % (self.runs, self.stream_runs))
        for case in self.cases:
            per = {"downloader": [], "aria2c": [], "stream": []}
            for run in range(1, self.runs + 1):
                r = self.run_downloader(case, run)
                per["downloader"].append(r)
                say("%-15s run %d: downloader %s" % (case[0], run, describe(r)))
                r = self.run_aria2(case, run, 4)
                per["aria2c"].append(r)
                say("%-15s run %d: aria2c -x4 -s4 %s" % (case[0], run, describe(r)))
                if run <= self.stream_runs:
                    r = self.run_aria2(case, run, 1)
                    per["stream"].append(r)
                    say("%-15s run %d: one stream %s" % (case[0], run, describe(r)))
            self.results[case[0]] = per
        with open(os.path.join(self.data, "results.json"), "w") as f:
            json.dump(self.results, f, indent=1)
        self.report()
        return 1 if self.failures else 0

    def report(self):
        print()
        print("Package download, %d MiB of random bytes on 127.0.0.1 (times in seconds; median of the runs)"
              % self.mib)
        print("downloader: PlovexDownloader.exe -auto -debug under Wine, from the start of its query to its"
              " 'package complete' moment (its own lines on the system clock); aria2c native, wall clock")
        verdicts = []
        for key, title, _, slow, _, target in self.cases:
            per = self.results[key]
            print()
            print("%s: %s" % (key, title))
            print("  %-34s %s   %7s" % ("", "  ".join("%7s" % ("run%d" % (i + 1)) for i in range(self.runs)), "median"))
            rows = [("downloader", per["downloader"], "time"),
                    ("  the same from its log's stamps", per["downloader"], "log_time"),
                    ("  its query start -> the server", per["downloader"], "query_to_server"),
                    ("  its query (log)", per["downloader"], "query"),
                    ("  probe -> end (its own clock)", per["downloader"], "from_probe"),
                    ("  its probe request (log)", per["downloader"], "probe"),
                    ("  the flow's wait for it (log)", per["downloader"], "probe_wait"),
                    ("  answer -> segments (log)", per["downloader"], "probe_span"),
                    ("  answer -> segments (server)", per["downloader"], "probe_server"),
                    ("  wall: start -> line seen", per["downloader"], "wall"),
                    ("aria2c -x4 -s4 -k1M", per["aria2c"], "time"),
                    ("one stream (aria2c -x1 -s1)", per["stream"], "time")]
            med = {}
            for label, runs, field in rows:
                values = [r.get(field) if r.get("ok") else None for r in runs]
                cells = ["%7.3f" % v if v is not None else "     - " for v in values]
                cells += ["       "] * (self.runs - len(cells))
                good = [v for v in values if v is not None]
                med[(label, field)] = statistics.median(good) if good else None
                print("  %-34s %s   %s" % (label, "  ".join(cells),
                                           "%7.3f" % med[(label, field)] if good else "      -"))
            # Each run's downloader against the aria2c run right after it.
            pairs = [r["time"] / q["time"] if r.get("ok") and q.get("ok") and q["time"] else None
                     for r, q in zip(per["downloader"], per["aria2c"])]
            print("  %-34s %s" % ("downloader / aria2c, run by run",
                                  "  ".join("%7.3f" % v if v is not None else "     - " for v in pairs)))
            for label, runs in (("downloader", per["downloader"]), ("aria2c -x4", per["aria2c"])):
                print("  %-34s %s" % (label + " requests/conns/served",
                                      "  ".join("%d/%d/%.2f" % (r["requests"], r["connections"], r["served"])
                                                for r in runs)))
            notes = []
            for i, r in enumerate(per["downloader"]):
                if r.get("retries"):
                    notes.append("run %d: %d segment request(s) failed and were retried" % (i + 1, r["retries"]))
                if r.get("fallback"):
                    notes.append("run %d: the whole-file fallback ran" % (i + 1))
                if r.get("single"):
                    notes.append("run %d: single-stream download" % (i + 1))
            for n in notes:
                print("  note: downloader " + n)
            d = med[("downloader", "time")]
            a = med[("aria2c -x4 -s4 -k1M", "time")]
            s = med[("one stream (aria2c -x1 -s1)", "time")]
            p = med[("  its probe request (log)", "probe")]
            span = med[("  answer -> segments (log)", "probe_span")]

            def ratio(x, y):
                return x / y if x is not None and y else None

            def show(name, value, limit, unit="x"):
                if value is None:
                    verdicts.append("%-15s %-38s      -   (no figure)" % (key, name))
                    return
                holds = value <= limit if unit == "x" else value < limit
                figure = "%6.3f" % value if unit == "x" else "%5.1f %%" % (100 * value)
                bound = "<= %.2f" % limit if unit == "x" else "< %.0f %%" % (100 * limit)
                print("  %-40s %s (target %s: %s)" % (name, figure, bound, "holds" if holds else "MISSED"))
                verdicts.append("%-15s %-38s %s  target %-7s %s" % (key, name, figure, bound,
                                                                    "holds" if holds else "MISSED"))

            show("downloader / aria2c", ratio(d, a), target)
            if slow:
                show("downloader / one stream", ratio(d, s), 0.5)
            else:
                print("  %-40s %6s" % ("downloader / one stream",
                                       "%.2f" % ratio(d, s) if ratio(d, s) is not None else "-"))
            if key == "no_limit":
                show("probe share of the downloader's time", ratio(p, d), 0.05, unit="%")
                wait = med[("  the flow's wait for it (log)", "probe_wait")]
                if ratio(wait, d) is not None:
                    print("  %-40s %5.1f %%" % ("the flow's wait share (not a target)", 100 * ratio(wait, d)))
                if ratio(span, d) is not None:
                    print("  %-40s %5.1f %%" % ("answer -> segments share (not a target)", 100 * ratio(span, d)))
        print()
        print("requests/conns/served: package requests, connections they came on, and the bytes the server")
        print("sent divided by the package size (open-ended ranges a client leaves unread count too)")
        if not self.failures:
            print("every copy (downloader, aria2c, one stream) is byte-exact: md5 %s" % self.md5)
        print()
        print("Targets (a missed target is reported, not failed)")
        for v in verdicts:
            print("  " + v)
        for f in self.failures:
            print("download_bench: FAILED: " + f)
        print("download_bench: logs and server records of each run are in %s" % self.data)


def describe(r):
    if not r.get("ok"):
        return "FAILED (%s)" % r.get("problem")
    extra = ""
    if "probe" in r:
        extra = ", probe %.3f s" % r["probe"]
    if "probe_span" in r:
        extra += ", answer -> segments %.2f s" % r["probe_span"]
    return "%.2f s%s" % (r["time"], extra)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--server", required=True)
    args = ap.parse_args()
    bench = Bench(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    try:
        return bench.run()
    finally:
        bench.cleanup()


if __name__ == "__main__":
    sys.exit(main())
