#!/usr/bin/env python3
"""What a run fetches after the one before it was killed during the download.

    PLOVEX_WINE_PREFIX=wineprefix-resume scripts/with-wine build \\
        python3 bench/resume_bench.py build [--mib 63.5] [--rate 4194304] [--at 85]

Serves a package of about MIB MiB from the vendor stand-in at RATE bytes a
second (all connections together), runs the downloader's test build
(-auto, an installation of its own), kills it once AT % of the package has
arrived, then runs it again at full speed and prints how many package bytes
the stand-in sent to the second run, beside the package's size, and whether
it installed. Runs inside scripts/with-wine (a prefix of its own keeps it
away from the tests); everything it installed or left is removed again.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INSTALL = r"C:\PlovexResumeBench\Plovex"
EXE = "PlovexDownloaderFlowTest.exe"


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def control(port, name, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request("http://127.0.0.1:%d/_standin/%s" % (port, name), data=data)
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read().decode())


def events(trace):
    try:
        with open(trace, encoding="utf-8", errors="replace") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def wait_for(what, timeout, step=0.2):
    """Polls `what` (this script watches files and another process: it has
    nothing to wait on) until it gives a value, or None after `timeout` s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return None


class Bench:
    def __init__(self, build, scratch):
        self.build = os.path.abspath(build)
        self.scratch = scratch
        self.prefix = os.environ["WINEPREFIX"]
        self.program = os.path.join(self.build, "tests", "installer", EXE)
        self.standin = None
        self.port = 0

    def wine(self, *args, **kw):
        return subprocess.run([os.path.join(self.build, "wine-run")] + list(args), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, **kw)

    def clean(self):
        for key in (r"Software\Plovex", r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Plovex"):
            for view in ("32", "64"):
                self.wine("reg", "delete", "HKLM\\" + key, "/f", "/reg:" + view)
        drive = os.path.join(self.prefix, "drive_c")
        for path in ("PlovexResumeBench", "ProgramData/PlovexDownloader"):
            shutil.rmtree(os.path.join(drive, path), ignore_errors=True)
        users = os.path.join(drive, "users")
        for user in os.listdir(users) if os.path.isdir(users) else []:
            shutil.rmtree(os.path.join(users, user, "AppData", "Local", "Plovex"), ignore_errors=True)

    def start_standin(self, padding, rate):
        port_file = os.path.join(self.scratch, "standin.port")
        log = open(os.path.join(self.scratch, "standin.log"), "w")
        self.standin = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "standin", "standin.py"), "--port", "0",
             "--port-file", port_file, "--idle-timeout", "0", "--padding", str(padding), "--total-rate", str(rate),
             "--package", os.path.join(self.build, "product", "PlovexPackage.7z")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        text = wait_for(lambda: open(port_file).read().strip() if os.path.exists(port_file) else None, 600)
        if not text:
            sys.exit("resume_bench: the stand-in did not start (see %s)" % log.name)
        self.port = int(text)
        wait_for(lambda: control(self.port, "state"), 60)

    def run(self, trace):
        endpoint = "http://127.0.0.1:%d" % self.port
        env = dict(os.environ, PLOVEX_FLOW_TRACE=winpath(trace), PLOVEX_FLOW_INFO_ENDPOINT=endpoint,
                   PLOVEX_FLOW_ANALYTICS_ENDPOINT=endpoint, PLOVEX_FLOW_ANSWERS="1")
        return subprocess.Popen([os.path.join(self.build, "wine-run"), self.program, "-installpath:" + INSTALL,
                                 "-auto", "-debug"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kill(self, process):
        # The program runs in the Linux process this script started: killed
        # there, it ends as a crash would end it.
        process.kill()
        process.wait(30)

    def served(self):
        state = wait_for(lambda: (lambda s: s if s["package_inflight"] == 0 else None)(control(self.port, "state")),
                         60)
        return state["package_bytes"] if state else None

    def stop(self):
        if self.standin:
            self.standin.terminate()
            self.standin.wait(10)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--mib", type=float, default=63.5, help="the package's size, about")
    ap.add_argument("--rate", type=int, default=4 << 20, help="bytes a second, all connections together")
    ap.add_argument("--at", type=float, default=85.0, help="percent of the package in when killed")
    args = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="resume_bench.")
    bench = Bench(args.build, scratch)
    try:
        bench.clean()
        # The sample package is about half a MiB; the padding makes up the rest.
        bench.start_standin(max(0, int(args.mib * 1048576) - 500000), args.rate)
        size = control(bench.port, "state")["size"]
        print("package %d bytes (%.1f MiB), served at %d bytes/s, killed at %.0f %%"
              % (size, size / 1048576.0, args.rate, args.at))
        first_trace = os.path.join(scratch, "first.trace")
        first = bench.run(first_trace)
        share = args.at / 100.0 * 0.8  # the download is four fifths of the bar
        at = wait_for(lambda: [e for e in events(first_trace)
                               if e.get("event") == "progress" and e.get("progress", 0) >= share], 900)
        bench.kill(first)
        if not at:
            sys.exit("resume_bench: the first run never reached %.0f %%" % args.at)
        sent = bench.served()
        control(bench.port, "clear", {})
        control(bench.port, "config", {"total_rate": 0})
        second_trace = os.path.join(scratch, "second.trace")
        second = bench.run(second_trace)
        done = wait_for(lambda: [e for e in events(second_trace) if e.get("event") in ("complete", "fatal")], 900)
        fetched = bench.served()
        bench.kill(second)
        installed = bool(done) and done[0]["event"] == "complete"
        print("first run: killed at %.1f %% of the bar's download part, %d bytes sent"
              % (at[0]["progress"] / 0.8 * 100.0, sent))
        print("next run: fetched %d bytes, %.1f %% of the package (target: at most 20 %%), %s"
              % (fetched, 100.0 * fetched / size, "installed" if installed else "NOT installed"))
        return 0 if installed else 1
    finally:
        bench.stop()
        bench.clean()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
