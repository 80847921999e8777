#!/usr/bin/env python3
"""rate_server.py: a loopback package server whose connections are rate-limited.

The download benchmark (bench/download_bench.sh) runs the downloader and
reference downloaders against it. It serves, over HTTP/1.1 with keep-alive:

  GET  /downloder/2.0/infoV2?...  the download-information answer: code 0,
                                  data.fileInfo {version, size, md5, url} with
                                  the package URL on this server, data.lan ""
  GET|HEAD /package/NAME          the package: 200 whole, or 206 for one byte
                                  range ("bytes=N-", "bytes=N-M", "bytes=-N")
                                  with its Content-Range; 416 when unsatisfiable
  POST /sa                        analytics batches: read and answered 200
  GET  /_bench/case?rate=R&slow_rate=S&pace=P
                                  starts a new run: R and S in bytes/s (0 = no
                                  limit; S 0 = no slow connection), P the kind
                                  of limit ("bucket", the default, or
                                  "answer"); forgets the records and which
                                  connection was slow
  GET  /_bench/records            JSON of the run: the package requests
                                  {conn, range, status, start, bytes sent so
                                  far, slow, t0, t1 (null while it runs)},
                                  the times the information was asked
                                  for and answered, and the connection
                                  count

Rate limit, two kinds:
  bucket  every connection has its own token bucket of R bytes/s (a burst of
          at most 128 KiB), kept across the requests of the connection, so a
          keep-alive connection is one rate-limited path: time a connection
          spends between two answers is partly paid back by the burst.
  answer  each answer is paced from its first byte at R bytes/s with no burst
          (byte N leaves no sooner than N/R seconds after the first), as many
          CDNs limit: time between two answers is lost. Bodies go out with sendfile in chunks of
at most 64 KiB when limited (16 KiB when paced per answer), in chunks of 8 MiB without a limit: no Python work
per byte, so the no-limit case measures the client.

Which connection is slow (S instead of R), chosen to be fair to every client
that splits the package at quarters (the downloader and aria2c -s4 both do):
in each run, the first package request whose first byte lies in the second
quarter of the package, [size/4, size/2), makes its connection the slow one,
from that request on. Only one connection per run is slow; requests on other
connections, later ones for the same region included, get R. So the same data
region sits behind the slow connection for every client, and a client that
moves the rest of that region to another connection gets the normal rate there,
as it would by leaving a slow path on a real network.
"""

import argparse
import hashlib
import json
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

INFO_PATH = "/downloder/2.0/infoV2"
UPLOAD_PATH = "/sa"
CONTROL = "/_bench/"
BURST = 128 * 1024
LIMITED_CHUNK = 64 * 1024
# Small, so that the first bytes of a paced answer are not held back long.
ANSWER_CHUNK = 16 * 1024
FREE_CHUNK = 8 * 1024 * 1024


class State:
    def __init__(self, package, port):
        self.package = package
        self.port = port
        self.name = os.path.basename(package)
        self.size = os.path.getsize(package)
        md5 = hashlib.md5()
        with open(package, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                md5.update(block)
        self.md5 = md5.hexdigest()
        self.lock = threading.Lock()
        self.rate = 0
        self.slow_rate = 0
        self.pace = "bucket"
        self.slow_conn = None
        self.run = 0
        self.records = []
        self.info_times = []
        self.info_asked = []
        self.connections = 0
        self.next_conn = 0

    def package_url(self):
        return "http://127.0.0.1:%d/package/%s" % (self.port, self.name)

    def new_case(self, rate, slow_rate, pace="bucket"):
        with self.lock:
            self.rate, self.slow_rate, self.pace = rate, slow_rate, pace
            self.slow_conn = None
            self.run += 1
            self.records = []
            self.info_times = []
            self.info_asked = []
            self.connections = 0

    def open_connection(self):
        with self.lock:
            self.next_conn += 1
            self.connections += 1
            return self.next_conn

    def rate_for(self, conn, first_byte):
        """The rate of conn after a request for first_byte; marks the slow one."""
        with self.lock:
            if (self.slow_rate and self.slow_conn is None
                    and self.size // 4 <= first_byte < self.size // 2):
                self.slow_conn = conn
            if conn == self.slow_conn:
                return self.slow_rate, True, self.run, self.pace
            return self.rate, False, self.run, self.pace

    def record(self, run, entry):
        with self.lock:
            if run == self.run:
                self.records.append(entry)


STATE = None


def parse_range(header, size):
    """(first, last inclusive) of one byte range, 'bad' when unsatisfiable, None without one."""
    if not header:
        return None
    header = header.strip()
    if not header.lower().startswith("bytes="):
        return None
    ranges = header[6:].strip()
    if "," in ranges or "-" not in ranges:
        return None
    first, last = ranges.split("-", 1)
    try:
        if first.strip() == "":
            n = int(last)
            if n <= 0:
                return "bad"
            return (max(0, size - n), size - 1)
        start = int(first)
        end = int(last) if last.strip() else size - 1
    except ValueError:
        return None
    if start < 0 or start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "rate_server"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn_id = STATE.open_connection()
        self.tokens = BURST
        self.last_fill = time.monotonic()

    def log_message(self, fmt, *args):
        pass

    # ---- plumbing -------------------------------------------------------

    def reply(self, code, body, content_type="text/plain", extra=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        try:
            n = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            n = 0
        left = max(0, n)
        while left:
            chunk = self.rfile.read(min(left, 1 << 16))
            if not chunk:
                break
            left -= len(chunk)

    def take(self, rate, want):
        """Waits until the bucket holds want bytes at rate bytes/s, then spends them."""
        while True:
            now = time.monotonic()
            self.tokens = min(BURST, self.tokens + (now - self.last_fill) * rate)
            self.last_fill = now
            if self.tokens >= want:
                self.tokens -= want
                return
            time.sleep((want - self.tokens) / rate)

    @staticmethod
    def pace_answer(rate, first, upto):
        """Waits until an answer that began at `first` may have sent `upto`
        bytes at rate bytes/s: no burst, nothing saved between answers."""
        due = first + upto / float(rate)
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)

    # ---- requests -------------------------------------------------------

    def do_GET(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def do_POST(self):
        self.read_body()
        self.dispatch()

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith(CONTROL):
            return self.control(url)
        if url.path == INFO_PATH and self.command in ("GET", "HEAD"):
            asked = time.time()
            answer = {"code": 0, "msg": "success",
                      "data": {"fileInfo": {"version": "1.0.0.0", "size": STATE.size,
                                            "md5": STATE.md5, "url": STATE.package_url()},
                               "lan": ""}}
            self.reply(200, json.dumps(answer), "application/json; charset=utf-8")
            with STATE.lock:
                STATE.info_asked.append(asked)
                STATE.info_times.append(time.time())
            return None
        if url.path == "/package/" + STATE.name and self.command in ("GET", "HEAD"):
            return self.package()
        if url.path == UPLOAD_PATH and self.command == "POST":
            return self.reply(200, "stored")
        return self.reply(404, "not found\n")

    def package(self):
        size = STATE.size
        header = self.headers.get("Range")
        rng = parse_range(header, size)
        if rng == "bad":
            return self.reply(416, "", extra={"Content-Range": "bytes */%d" % size})
        if rng is None:
            code, start, count = 200, 0, size
        else:
            code, start, count = 206, rng[0], rng[1] - rng[0] + 1
        rate, slow, run, pace = STATE.rate_for(self.conn_id, start)
        entry = {"conn": self.conn_id, "method": self.command, "range": header, "status": code,
                 "start": start, "bytes": 0, "slow": slow, "t0": time.time(), "t1": None}
        # Recorded at once: a client may leave an open-ended range unfinished
        # on a connection that it keeps, and the records must show it.
        STATE.record(run, entry)
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count))
        self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, start + count - 1, size))
        self.end_headers()
        sent = 0
        if self.command != "HEAD":
            step = (ANSWER_CHUNK if pace == "answer" else LIMITED_CHUNK) if rate else FREE_CHUNK
            try:
                first = time.monotonic()
                with open(STATE.package, "rb") as f:
                    while sent < count:
                        want = min(step, count - sent)
                        if rate and pace == "answer":
                            self.pace_answer(rate, first, sent + want)
                        elif rate:
                            self.take(rate, want)
                        done = self.connection.sendfile(f, start + sent, want)
                        if not done:
                            break
                        sent += done
                        entry["bytes"] = sent
            except OSError:  # the client went away (closing a range early is normal)
                pass
            if sent < count:
                self.close_connection = True
        entry["t1"] = time.time()
        return None

    # ---- control --------------------------------------------------------

    def control(self, url):
        name = url.path[len(CONTROL):]
        query = dict(urllib.parse.parse_qsl(url.query))
        if name == "case":
            try:
                rate = int(query.get("rate", "0"))
                slow_rate = int(query.get("slow_rate", "0"))
            except ValueError:
                return self.reply(400, "rate and slow_rate are integers\n")
            if rate < 0 or slow_rate < 0:
                return self.reply(400, "rates are not negative\n")
            pace = query.get("pace", "bucket")
            if pace not in ("bucket", "answer"):
                return self.reply(400, "pace is bucket or answer\n")
            STATE.new_case(rate, slow_rate, pace)
            # The control connection itself is not part of the run.
            self.close_connection = True
            return self.reply(200, json.dumps({"ok": True, "size": STATE.size, "md5": STATE.md5,
                                               "url": STATE.package_url()}), "application/json")
        if name == "records":
            with STATE.lock:
                data = {"records": [dict(r) for r in STATE.records], "info_times": list(STATE.info_times),
                        "info_asked": list(STATE.info_asked),
                        "connections": STATE.connections,
                        "slow_conn": STATE.slow_conn}
            self.close_connection = True
            return self.reply(200, json.dumps(data), "application/json")
        return self.reply(404, "unknown control\n")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    global STATE
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--package", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--ready-file", help="written with the port once the server listens")
    args = ap.parse_args()
    STATE = State(args.package, args.port)
    server = Server(("127.0.0.1", args.port), Handler)
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w") as f:
            f.write("%d\n" % args.port)
        os.replace(args.ready_file + ".tmp", args.ready_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
