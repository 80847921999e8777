#!/usr/bin/env python3
"""Local stand-in of the vendor's services, on 127.0.0.1, for tests and the demo.

One HTTP port serves three things:

  GET  /downloder/2.0/infoV2?channel=..&clientVersion=..&lan=..
       the download information, JSON:
       {"code": 0, "msg": "success",
        "data": {"fileInfo": {"version": V, "size": N, "md5": HEX, "url": URL},
                 "lan": LAN}}
  GET  /package/<name of the package>      (and HEAD)
       the package, with single byte ranges ("Range: bytes=N-" or "bytes=N-M")
  POST /sa?project=default
       the analytics collector: the body "data_list=<percent-encoded Base64 of
       a gzip JSON array>&gzip=1" is decoded and its records are stored

Faults, chosen per run on the command line or at run time with
POST /_standin/config (JSON, same names; "faults" replaces the list):

  --fault code1          the answer has "code": 1
  --fault no-data        the answer has no "data"
  --fault null-data      "data" is null
  --fault no-fileinfo    "data" has no "fileInfo"
  --fault malformed-json the answer is not JSON
  --fault size-mismatch  "size" is the real size + size_delta (--size-delta, 1024)
  --fault size-overflow  "size" is 4294967296 + the real size (beyond 32 bits)
  --fault wrong-md5      "md5" is not the package's MD5
  --fault no-range       the package is answered 200 and whole, Range or not
  --fault deep-nesting   the answer is 300000 nested arrays
  --fault huge-answer    a well-formed answer padded to 1 MiB
  --fault empty-url      "fileInfo"."url" is ""
  --no-product           the package holds only a readme, none of the product
  --fault no-md5         "fileInfo" has no "md5"
  --fault wrong-content-range
                         a ranged package answer that does not start at 0
                         carries the right bytes under a Content-Range that
                         claims they start at 0
  --fault oversize       a whole-file package answer (200) carries 4096
                         bytes more than the package, its length announced
  --failing-range S-E    a ranged package request whose first byte lies in
                         S..E fails, every time ("failing_range_mode": "status"
                         answers 500, "cut" sends the headers and part of the
                         body and closes, "stall" sends them and then nothing
                         more); the whole-file request still works.
                         At run time "failing_range_times": N fails only the
                         first N such requests (0: every one)
  "stalling_range": [S, E] (run time only): a ranged package request whose
                         first byte lies in S..E sends its headers and 64 KiB
                         of its body, then nothing more, every time
  --slow-range S-E       a ranged package request whose first byte lies in
  --slow-rate N          S..E is sent at about N bytes a second (requests
                         that start elsewhere go at full speed, or at
                         --range-rate)
  --range-rate N         every other ranged package answer (206) goes at
                         about N bytes a second (0: as fast as possible)
  --total-rate N         all package answers together (every connection,
                         ranged or whole) go at most at about N bytes a
                         second (0: no limit); the per-connection rates
                         still apply within it
  --lan TEXT             the value of "data"."lan" (default "")
  --unreachable S        for S seconds from the start nobody gets through:
                         --unreachable-mode refuse (default): the port is
                         bound but not listening, connections are refused;
                         close: connections to the services are closed
                         without an answer. At run time:
                         {"unreachable": {"seconds": S, "at_first_request": B}}
                         closes service connections for S seconds from now,
                         or from the next download-information request.
  --analytics-status N   answer uploads with N (they are stored anyway)
  --whole-rate N         whole-file package answers (200) go at about N bytes
                         a second (0: as fast as possible)

The package may be given extra files (--add engine/engine7.exitcode=103, or
--engine-exit 103 for just that): the stand-in serves a copy of the package
with them added (needs 7zz), so the product's installers see them.
--padding N adds a file of N pseudo-random (incompressible) bytes, for a
package large enough to be split and taken over between connections.

Control (never faulted):
  GET  /_standin/state     {"port", "package_url", "size", "md5", "config",
                            "package_bytes": package bytes sent since the start
                            or the last clear, "package_inflight": package
                            answers being sent}; with ?settled=1 it answers
                            once no package answer is being sent (at most 30 s)
  GET  /_standin/records   {"info": [...], "package": [...], "uploads": [...]}
  POST /_standin/config    JSON fault settings, as above
  POST /_standin/clear     forget the records (and the bytes sent)
  POST /_standin/shutdown  stop
  GET  /_standin/lease     never answered; when the caller closes it, or its
                           process ends, the stand-in stops

Start-up: binds --port (0: a free one) and writes the port to --port-file
(whole file at once). --detach leaves the inherited standard streams (for
starters such as tests under Wine that cannot wait for it); --log names
where its own messages go then. It stops on a shutdown request, on SIGINT
or SIGTERM, when its lease connection closes, when its parent process goes
away, or after --idle-timeout seconds without requests (0: never).
Only the python3 standard library is used (and 7zz for --add).
"""

import argparse
import copy
import hashlib
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "collector"))
from collector import decode_upload  # noqa: E402  (the analytics batch decoding)

INFO_PATH = "/downloder/2.0/infoV2"
UPLOAD_PATH = "/sa"
CONTROL = "/_standin/"
KNOWN_FAULTS = {"code1", "no-data", "null-data", "no-fileinfo", "malformed-json", "size-mismatch",
                "size-overflow", "wrong-md5", "no-range", "deep-nesting", "huge-answer", "empty-url",
                "no-md5", "wrong-content-range", "oversize"}
MAX_RECORDS = 10000


class State:
    def __init__(self, package, version, config):
        self.lock = threading.Lock()
        # Told whenever a package answer ends.
        self.package_ended = threading.Condition(self.lock)
        self.package = package
        self.size = os.path.getsize(package)
        self.md5 = file_md5(package)
        self.version = version
        self.package_path = "/package/" + urllib.parse.quote(os.path.basename(package))
        self.config = config
        self.port = 0
        self.info = []
        self.package_requests = []
        self.uploads = []
        # Package bytes sent since the start or the last clear, and the
        # package answers being sent right now.
        self.package_bytes = 0
        self.package_inflight = 0
        self.closed_until = 0.0
        self.failures_served = 0
        self.close_at_first_request = None  # seconds, armed until the next info request
        self.last_activity = time.monotonic()
        self.stop = threading.Event()
        self.bucket = TokenBucket(int(config.get("total_rate", 0)))

    def take_failure(self, config):
        """Whether a request in the failing range fails (failing_range_times)."""
        times = int(config.get("failing_range_times", 0))
        with self.lock:
            if times and self.failures_served >= times:
                return False
            self.failures_served += 1
            return True

    def touch(self):
        with self.lock:
            self.last_activity = time.monotonic()

    def snapshot_config(self):
        with self.lock:
            return copy.deepcopy(self.config)

    def append(self, name, entry):
        with self.lock:
            items = getattr(self, name)
            items.append(entry)
            if len(items) > MAX_RECORDS:
                del items[:MAX_RECORDS // 2]

    def package_url(self):
        return "http://127.0.0.1:%d%s" % (self.port, self.package_path)


class TokenBucket:
    """Bytes shared by every connection at `rate` a second (0: no limit).

    A sender reserves its chunk before it sends it; the balance may go below
    zero, and the sender then waits until the line would have carried what
    was reserved before it, so no connection starves the others and the
    total stays at the rate. Unused time saves up at most one chunk.
    """

    def __init__(self, rate):
        self.lock = threading.Lock()
        self.rate = 0
        self.tokens = 0.0
        self.stamp = time.monotonic()
        self.set_rate(rate)

    def set_rate(self, rate):
        with self.lock:
            self.rate = max(0, int(rate))
            self.tokens = min(self.tokens, float(self.chunk()))
            self.stamp = time.monotonic()

    def chunk(self):
        """The largest piece one sender reserves at once."""
        return max(1, min(self.rate // 20, 256 * 1024)) if self.rate else 1 << 30

    def reserve(self, count):
        """Takes `count` bytes; the seconds the caller waits before it sends them."""
        with self.lock:
            if not self.rate:
                return 0.0
            now = time.monotonic()
            self.tokens = min(float(self.chunk()), self.tokens + (now - self.stamp) * self.rate)
            self.stamp = now
            self.tokens -= count
            return -self.tokens / self.rate if self.tokens < 0 else 0.0


STATE = None


def file_md5(path):
    md5 = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
    return md5.hexdigest()


def parse_range(header, size):
    """(start, end inclusive) of one byte range; 'bad' when it cannot be
    satisfied; None without a usable Range header."""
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
        if first == "":
            n = int(last)
            if n <= 0:
                return "bad"
            return (max(0, size - n), size - 1)
        start = int(first)
        end = int(last) if last.strip() != "" else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "bad"
    return (start, min(end, size - 1))


def info_answer(state, config):
    """The body of the download-information answer under the current faults."""
    faults = set(config.get("faults", []))
    if "malformed-json" in faults:
        return b'{"code": 0, "data": {"fileInfo": {"size": '
    if "deep-nesting" in faults:
        return b"[" * 300000 + b"]" * 300000
    size = state.size
    if "size-mismatch" in faults:
        size += int(config.get("size_delta", 1024))
    if "size-overflow" in faults:
        size += 1 << 32
    md5 = state.md5
    if "wrong-md5" in faults:
        md5 = ("0" if md5[0] != "0" else "1") + md5[1:]
    answer = {"code": 1 if "code1" in faults else 0, "msg": "success"}
    data = {}
    if "no-fileinfo" not in faults:
        data["fileInfo"] = {"version": state.version, "size": size, "md5": md5,
                            "url": state.package_url()}
        if "empty-url" in faults:
            data["fileInfo"]["url"] = ""
        if "no-md5" in faults:
            del data["fileInfo"]["md5"]
    data["lan"] = config.get("lan", "")
    if "huge-answer" in faults:
        answer["msg"] = "x" * (1 << 20)
    if "null-data" in faults:
        answer["data"] = None
    elif "no-data" not in faults:
        answer["data"] = data
    return json.dumps(answer).encode("utf-8")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PlovexStandIn/1"

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))
        sys.stderr.flush()

    # ---- plumbing -------------------------------------------------------

    def read_body(self):
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = 0
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, body=b"", content_type="text/plain", extra=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def reply_json(self, obj):
        self.reply(200, json.dumps(obj), "application/json")

    def cut(self):
        """Ends the connection without (the rest of) an answer."""
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def service_closed(self, url):
        """True (and the connection closed) while the services are unreachable."""
        with STATE.lock:
            if url.path == INFO_PATH and STATE.close_at_first_request is not None:
                STATE.closed_until = time.monotonic() + STATE.close_at_first_request
                STATE.close_at_first_request = None
            closed = time.monotonic() < STATE.closed_until
        if closed:
            self.cut()
        return closed

    # ---- requests -------------------------------------------------------

    def do_GET(self):
        self.dispatch(b"")

    def do_HEAD(self):
        self.dispatch(b"")

    def do_POST(self):
        self.dispatch(self.read_body())

    def dispatch(self, body):
        STATE.touch()
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith(CONTROL):
            return self.control(url, body)
        if self.service_closed(url):
            if url.path == INFO_PATH:
                STATE.append("info", {"query": dict(urllib.parse.parse_qsl(url.query)),
                                      "raw_query": url.query, "answered": "closed"})
            elif url.path == STATE.package_path:
                STATE.append("package_requests", {"method": self.command,
                                                  "range": self.headers.get("Range"),
                                                  "status": "closed"})
            return None
        if url.path == INFO_PATH and self.command in ("GET", "HEAD"):
            return self.info(url)
        if url.path == STATE.package_path and self.command in ("GET", "HEAD"):
            return self.package()
        if url.path == UPLOAD_PATH and self.command == "POST":
            return self.upload(url, body)
        return self.reply(404, "not found\n")

    def info(self, url):
        config = STATE.snapshot_config()
        body = info_answer(STATE, config)
        STATE.append("info", {"query": dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True)),
                              "raw_query": url.query,
                              "user_agent": self.headers.get("User-Agent", ""),
                              "answered": 200})
        self.reply(200, body, "application/json; charset=utf-8")

    def package(self):
        with STATE.lock:
            STATE.package_inflight += 1
        try:
            return self.package_answer()
        finally:
            with STATE.lock:
                STATE.package_inflight -= 1
                STATE.package_ended.notify_all()

    def package_answer(self):
        config = STATE.snapshot_config()
        faults = set(config.get("faults", []))
        size = STATE.size
        header = self.headers.get("Range")
        rng = None if "no-range" in faults else parse_range(header, size)
        entry = {"method": self.command, "range": header, "status": None, "bytes": 0,
                 "at": time.monotonic()}
        if rng == "bad":
            entry["status"] = 416
            STATE.append("package_requests", entry)
            return self.reply(416, "", extra={"Content-Range": "bytes */%d" % size})
        stalling = config.get("stalling_range")
        if rng is not None and stalling and stalling[0] <= rng[0] <= stalling[1]:
            entry["status"] = "stall"
            STATE.append("package_requests", entry)
            self.send_partial(rng, size, 65536)
            return self.hold()
        failing = config.get("failing_range")
        if rng is not None and failing and failing[0] <= rng[0] <= failing[1] and STATE.take_failure(config):
            mode = config.get("failing_range_mode", "status")
            if mode in ("cut", "stall"):
                entry["status"] = mode
                STATE.append("package_requests", entry)
                self.send_partial(rng, size, min((rng[1] - rng[0] + 1) // 2, 4096))
                return self.hold() if mode == "stall" else self.cut()
            entry["status"] = 500
            STATE.append("package_requests", entry)
            return self.reply(500, "segment refused\n")
        if rng is None:
            code, start, count = 200, 0, size
        else:
            code, start, count = 206, rng[0], rng[1] - rng[0] + 1
        entry["status"] = code
        extra = 4096 if code == 200 and "oversize" in faults else 0
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(count + extra))
        self.send_header("Cache-Control", "no-store")
        if "no-range" not in faults:
            self.send_header("Accept-Ranges", "bytes")
        if code == 206:
            claimed = 0 if "wrong-content-range" in faults and start > 0 else start
            self.send_header("Content-Range", "bytes %d-%d/%d" % (claimed, claimed + count - 1, size))
        self.end_headers()
        sent = 0
        # A slow whole-file answer keeps a transfer running for a while.
        rate = config.get("whole_rate", 0) if code == 200 else config.get("range_rate", 0)
        slow = config.get("slow_range")
        if code == 206 and slow and slow[0] <= start <= slow[1]:
            rate = config.get("slow_rate", 0)
        step = max(1, rate // 10) if rate else count
        step = min(step, STATE.bucket.chunk())
        if self.command != "HEAD":
            try:
                self.wfile.flush()
                with open(STATE.package, "rb") as f:
                    while sent < count:
                        piece = min(step, count - sent)
                        if self.wait_for_line(piece):
                            break
                        done = self.connection.sendfile(f, start + sent, piece)
                        if not done:
                            break
                        sent += done
                        if rate:
                            time.sleep(done / rate)
            except (BrokenPipeError, ConnectionResetError, OSError):
                self.close_connection = True
            if sent == count and extra:
                try:
                    self.wfile.write(b"\xEE" * extra)
                    sent += extra
                except (BrokenPipeError, ConnectionResetError, OSError):
                    self.close_connection = True
            if sent < count:
                self.close_connection = True
        entry["bytes"] = sent
        with STATE.lock:
            STATE.package_bytes += sent
        STATE.append("package_requests", entry)
        return None

    def upload(self, url, body):
        fields, batch, records, error = decode_upload(body)
        status = int(STATE.snapshot_config().get("analytics_status", 200))
        STATE.append("uploads", {"path": url.path, "query": url.query,
                                 "user_agent": self.headers.get("User-Agent", ""),
                                 "content_type": self.headers.get("Content-Type", ""),
                                 "fields": fields, "batch": batch, "records": records,
                                 "error": error, "answered": status})
        self.reply(status, "stored" if status == 200 else "refused")

    # ---- control --------------------------------------------------------

    def control(self, url, body):
        name = url.path[len(CONTROL):]
        if name == "lease" and self.command == "GET":
            self.hold()
            sys.stderr.write("lease closed, stopping\n")
            STATE.stop.set()
            return None
        if name == "state" and self.command == "GET":
            settled = dict(urllib.parse.parse_qsl(url.query)).get("settled") == "1"
            with STATE.lock:
                if settled:
                    STATE.package_ended.wait_for(lambda: STATE.package_inflight == 0, timeout=30)
                served, inflight = STATE.package_bytes, STATE.package_inflight
            return self.reply_json({"port": STATE.port, "package_url": STATE.package_url(),
                                    "size": STATE.size, "md5": STATE.md5,
                                    "config": STATE.snapshot_config(),
                                    "package_bytes": served, "package_inflight": inflight})
        if name == "records" and self.command == "GET":
            with STATE.lock:
                data = {"info": list(STATE.info), "package": list(STATE.package_requests),
                        "uploads": list(STATE.uploads)}
            return self.reply_json(data)
        if self.command != "POST":
            return self.reply(405, "use POST\n")
        if name == "config":
            try:
                changes = json.loads(body.decode("utf-8")) if body else {}
                apply_config(changes)
            except (ValueError, TypeError) as e:
                return self.reply(400, "bad config: %s\n" % e)
            return self.reply_json({"ok": True, "config": STATE.snapshot_config()})
        if name == "clear":
            with STATE.lock:
                STATE.info, STATE.package_requests, STATE.uploads = [], [], []
                STATE.package_bytes = 0
            return self.reply_json({"ok": True})
        if name == "shutdown":
            self.close_connection = True
            self.reply_json({"ok": True})
            self.wfile.flush()
            STATE.stop.set()
            return None
        return self.reply(404, "unknown control\n")

    def send_partial(self, rng, size, body_bytes):
        """A 206 for the whole range whose body stops after `body_bytes`."""
        count = rng[1] - rng[0] + 1
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", "bytes %d-%d/%d" % (rng[0], rng[1], size))
        self.send_header("Content-Length", str(count))
        self.end_headers()
        if self.command != "HEAD":
            body_bytes = min(count, body_bytes)
            if self.wait_for_line(body_bytes):
                return
            with open(STATE.package, "rb") as f:
                f.seek(rng[0])
                self.wfile.write(f.read(body_bytes))
            self.wfile.flush()

    def wait_for_line(self, count):
        """Waits for the total rate's share of `count` bytes; True when the
        stand-in stops meanwhile."""
        delay = STATE.bucket.reserve(count)
        return delay > 0 and STATE.stop.wait(delay)

    def hold(self):
        """Keeps the connection open without answering until the caller
        closes it or the stand-in stops."""
        self.close_connection = True
        sock = self.connection
        while not STATE.stop.is_set():
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable:
                try:
                    if not sock.recv(4096):
                        return
                except OSError:
                    return


def apply_config(changes):
    """Merges fault settings (a JSON object) into the running configuration."""
    if not isinstance(changes, dict):
        raise ValueError("not an object")
    with STATE.lock:
        config = copy.deepcopy(STATE.config)
    for key, value in changes.items():
        if key == "faults":
            unknown = set(value) - KNOWN_FAULTS
            if unknown:
                raise ValueError("unknown faults %s" % sorted(unknown))
            config["faults"] = list(value)
        elif key in ("failing_range", "slow_range", "stalling_range"):
            if value is None:
                config.pop(key, None)
            else:
                start, end = int(value[0]), int(value[1])
                config[key] = [start, end]
        elif key in ("failing_range_mode",):
            if value not in ("status", "cut", "stall"):
                raise ValueError("failing_range_mode must be status, cut or stall")
            config[key] = value
        elif key in ("lan",):
            config[key] = str(value)
        elif key in ("size_delta", "analytics_status", "whole_rate", "slow_rate", "range_rate"):
            config[key] = int(value)
        elif key == "total_rate":
            config[key] = max(0, int(value))
            STATE.bucket.set_rate(config[key])
        elif key == "failing_range_times":
            config[key] = int(value)
            with STATE.lock:
                STATE.failures_served = 0
        elif key == "unreachable":
            seconds = float(value.get("seconds", 0))
            with STATE.lock:
                if value.get("at_first_request"):
                    STATE.close_at_first_request = seconds
                else:
                    STATE.closed_until = time.monotonic() + seconds
        else:
            raise ValueError("unknown setting %r" % key)
    with STATE.lock:
        STATE.config = config


def detach(log_path):
    """Leaves the streams and descriptors inherited from the starter (a test
    runner waits for its pipes to close)."""
    null = os.open(os.devnull, os.O_RDWR)
    out = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log_path else null
    os.dup2(null, 0)
    os.dup2(out, 1)
    os.dup2(out, 2)
    try:
        max_fd = os.sysconf("SC_OPEN_MAX")
    except (ValueError, OSError):
        max_fd = 1024
    os.closerange(3, max_fd)
    sys.stdout = os.fdopen(1, "w", buffering=1)
    sys.stderr = os.fdopen(2, "w", buffering=1)


def package_with_additions(package, additions, sevenzip, scratch):
    """A copy of the package with extra files (archive path -> text)."""
    stage = os.path.join(scratch, "stage")
    os.makedirs(stage)
    members = []
    for member, text in additions:
        parts = member.replace("\\", "/").split("/")
        if not member or any(p in ("", ".", "..") for p in parts):
            raise SystemExit("standin: bad archive path %r" % member)
        path = os.path.join(stage, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(text, bytes):
            with open(path, "wb") as f:
                f.write(text)
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        members.append("/".join(parts))
    copy_path = os.path.join(scratch, os.path.basename(package))
    shutil.copyfile(package, copy_path)
    subprocess.run([sevenzip, "a", "-t7z", "-bd", "-bso0", "-bsp0", copy_path] + members, cwd=stage,
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return copy_path


def padding_bytes(count):
    """count bytes that no compressor shrinks, the same on every run."""
    out = bytearray()
    block = hashlib.sha256(b"padding").digest()
    while len(out) < count:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:count])


def package_without_product(package, sevenzip, scratch):
    """A well-formed package of the same name that holds only a readme."""
    stage = os.path.join(scratch, "stage")
    os.makedirs(stage)
    with open(os.path.join(stage, "readme.txt"), "w") as f:
        f.write("nothing to install\n")
    path = os.path.join(scratch, os.path.basename(package))
    subprocess.run([sevenzip, "a", "-t7z", "-bd", "-bso0", "-bsp0", path, "readme.txt"], cwd=stage,
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return path


def watchdog(parent, idle_timeout):
    while not STATE.stop.wait(0.5):
        # A process started from Wine has init as its parent from the start;
        # then only the lease and the idle limit apply.
        if parent != 1 and os.getppid() != parent:
            sys.stderr.write("parent gone, stopping\n")
            STATE.stop.set()
        if idle_timeout > 0:
            with STATE.lock:
                idle = time.monotonic() - STATE.last_activity
            if idle > idle_timeout:
                sys.stderr.write("idle for %.0f s, stopping\n" % idle)
                STATE.stop.set()


def write_port_file(path, port):
    temp = path + ".tmp%d" % os.getpid()
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, path)


def parse_failing_range(text):
    start, _, end = text.partition("-")
    return [int(start), int(end)]


def main():
    global STATE
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--package", required=True)
    ap.add_argument("--version", default="1.0.0.2200", help='"fileInfo"."version"')
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    ap.add_argument("--detach", action="store_true")
    ap.add_argument("--idle-timeout", type=float, default=600.0)
    ap.add_argument("--fault", action="append", default=[], choices=sorted(KNOWN_FAULTS))
    ap.add_argument("--failing-range", type=parse_failing_range)
    ap.add_argument("--failing-range-mode", choices=["status", "cut", "stall"], default="status")
    ap.add_argument("--size-delta", type=int, default=1024)
    ap.add_argument("--lan", default="")
    ap.add_argument("--unreachable", type=float, default=0.0)
    ap.add_argument("--unreachable-mode", choices=["refuse", "close"], default="refuse")
    ap.add_argument("--analytics-status", type=int, default=200)
    ap.add_argument("--whole-rate", type=int, default=0)
    ap.add_argument("--slow-range", type=parse_failing_range)
    ap.add_argument("--slow-rate", type=int, default=0)
    ap.add_argument("--range-rate", type=int, default=0)
    ap.add_argument("--total-rate", type=int, default=0)
    ap.add_argument("--padding", type=int, default=0)
    ap.add_argument("--add", action="append", default=[], metavar="ARCHIVE_PATH=TEXT")
    ap.add_argument("--engine-exit", type=int)
    ap.add_argument("--engine-name", default="engine7")
    ap.add_argument("--sevenzip", default="7zz")
    ap.add_argument("--no-product", action="store_true")
    args = ap.parse_args()

    parent = os.getppid()
    if args.detach:
        detach(args.log)
    elif args.log:
        sys.stderr = open(args.log, "a", buffering=1)

    scratch = None
    package = os.path.abspath(args.package)
    additions = [tuple(a.split("=", 1)) for a in args.add if "=" in a]
    if args.engine_exit is not None:
        additions.append(("engine/%s.exitcode" % args.engine_name, str(args.engine_exit)))
    if args.padding > 0:
        additions.append(("padding.bin", padding_bytes(args.padding)))
    if args.no_product:
        scratch = tempfile.mkdtemp(prefix="standin-")
        package = package_without_product(package, args.sevenzip, scratch)
    elif additions:
        scratch = tempfile.mkdtemp(prefix="standin-")
        package = package_with_additions(package, additions, args.sevenzip, scratch)

    config = {"faults": list(dict.fromkeys(args.fault)), "failing_range_mode": args.failing_range_mode,
              "size_delta": args.size_delta, "lan": args.lan, "analytics_status": args.analytics_status,
              "whole_rate": args.whole_rate, "slow_rate": args.slow_rate, "range_rate": args.range_rate,
              "total_rate": max(0, args.total_rate)}
    if args.failing_range:
        config["failing_range"] = args.failing_range
    if args.slow_range:
        config["slow_range"] = args.slow_range
    STATE = State(package, args.version, config)

    server = ThreadingHTTPServer((args.host, args.port), Handler, bind_and_activate=False)
    server.daemon_threads = True
    server.allow_reuse_address = True
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.server_bind()
    STATE.port = server.server_address[1]
    if args.port_file:
        write_port_file(args.port_file, STATE.port)
    sys.stderr.write("stand-in on http://%s:%d, package %s (%d bytes, md5 %s)\n"
                     % (args.host, STATE.port, STATE.package_path, STATE.size, STATE.md5))

    def on_signal(signum, frame):
        STATE.stop.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    threading.Thread(target=watchdog, args=(parent, args.idle_timeout), daemon=True).start()
    if args.unreachable > 0:
        if args.unreachable_mode == "refuse":
            # Bound but not listening: connections are refused meanwhile.
            STATE.stop.wait(args.unreachable)
        else:
            STATE.closed_until = time.monotonic() + args.unreachable
    if not STATE.stop.is_set():
        server.server_activate()
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
        STATE.stop.wait()
        server.shutdown()
    server.server_close()
    if args.port_file:
        try:
            os.remove(args.port_file)
        except OSError:
            pass
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.stderr.write("stand-in stopped\n")
    # Held connections are daemon threads; leave without waiting for them.
    os._exit(0)


if __name__ == "__main__":
    main()
