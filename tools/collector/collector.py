#!/usr/bin/env python3
"""Test collector for analytics uploads, on 127.0.0.1.

Every POST outside /_collector/ is an upload: its form field "data_list" is
percent-decoded, Base64-decoded, gunzipped and parsed as a JSON array, and the
request is stored with its records. Control requests:

  GET  /_collector/records          stored uploads as JSON {"requests": [...]}
  POST /_collector/answer?status=N  answer later uploads with N (200, 204, 500, ...)
                                    or "none" (hold the connection, never answer);
                                    with 200, an upload that does not decode is
                                    answered 400
  POST /_collector/clear            forget the stored uploads
  POST /_collector/shutdown         stop
  GET  /_collector/lease            never answered; when the client closes this
                                    connection (or its process ends), the
                                    collector stops

The collector binds a free port and writes it to --port-file (whole file at
once). It is started by tests running under Wine, which can neither wait for
it nor stop it, and Wine starts it detached from the test process: so it
leaves the inherited standard streams and stops by itself when the test's
lease connection closes, when its parent goes away, or after --idle-timeout
seconds without requests.
"""

import argparse
import base64
import gzip
import json
import os
import select
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL = "/_collector/"


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.answer = 200  # an int, or None for no answer at all
        self.last_activity = time.monotonic()
        self.stop = threading.Event()

    def touch(self):
        with self.lock:
            self.last_activity = time.monotonic()


STATE = State()


def decode_upload(body):
    """Returns (form fields, batch text, records, error text)."""
    fields = {}
    try:
        text = body.decode("ascii")
    except UnicodeDecodeError:
        return fields, None, None, "body is not ASCII"
    for part in text.split("&"):
        name, _, value = part.partition("=")
        # Only percent-escapes are undone: a literal "+" must not turn into a space.
        fields[urllib.parse.unquote(name)] = urllib.parse.unquote(value)
    if "data_list" not in fields:
        return fields, None, None, "no data_list field"
    try:
        packed = base64.b64decode(fields["data_list"], validate=True)
    except ValueError as e:
        return fields, None, None, "bad base64: %s" % e
    try:
        raw = gzip.decompress(packed)
    except (OSError, EOFError) as e:
        return fields, None, None, "bad gzip: %s" % e
    try:
        batch = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return fields, None, None, "batch is not UTF-8: %s" % e
    try:
        records = json.loads(batch)
    except ValueError as e:
        return fields, batch, None, "bad json: %s" % e
    if not isinstance(records, list):
        return fields, batch, None, "batch is not a JSON array"
    return fields, batch, records, None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))
        sys.stderr.flush()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        STATE.touch()
        url = urllib.parse.urlsplit(self.path)
        if url.path == CONTROL + "lease":
            self.hold()
            print("lease closed, stopping", file=sys.stderr)
            STATE.stop.set()
        elif url.path == CONTROL + "records":
            with STATE.lock:
                data = json.dumps({"requests": STATE.requests}).encode("utf-8")
            self.reply(200, data, "application/json")
        else:
            self.reply(404, b"unknown")

    def do_POST(self):
        STATE.touch()
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        if url.path.startswith(CONTROL):
            self.control(url, body)
            return
        fields, batch, records, error = decode_upload(body)
        with STATE.lock:
            answer = STATE.answer
            if answer == 200 and error is not None:
                answer = 400
            STATE.requests.append({
                "path": url.path,
                "query": url.query,
                "user_agent": self.headers.get("User-Agent", ""),
                "content_type": self.headers.get("Content-Type", ""),
                "body": body.decode("latin-1"),
                "fields": fields,
                "batch": batch,
                "records": records,
                "error": error,
                "answered": answer if answer is not None else 0,
            })
        if answer is None:
            self.hold()
            return
        if answer == 200:
            self.reply(200, b"stored")
        elif answer == 204:
            self.reply(204)
        elif answer == 400 and error is not None:
            # As a real collector would: a batch it cannot read is refused.
            self.reply(400, b"bad batch")
        else:
            self.reply(answer, b"refused")

    def control(self, url, body):
        query = urllib.parse.parse_qs(url.query)
        name = url.path[len(CONTROL):]
        if name == "answer":
            status = (query.get("status") or ["200"])[0]
            with STATE.lock:
                STATE.answer = None if status == "none" else int(status)
            self.reply(200, b"ok")
        elif name == "clear":
            with STATE.lock:
                STATE.requests = []
            self.reply(200, b"ok")
        elif name == "shutdown":
            self.reply(200, b"bye")
            self.wfile.flush()
            STATE.stop.set()
        else:
            self.reply(404, b"unknown")

    def hold(self):
        """Keeps the connection open without answering until the client
        gives up or the collector stops."""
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


def detach(log_path):
    """Leaves the streams inherited from the test (ctest waits for them)."""
    null = os.open(os.devnull, os.O_RDWR)
    out = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log_path else null
    os.dup2(null, 0)
    os.dup2(out, 1)
    os.dup2(out, 2)
    keep = {0, 1, 2}
    try:
        max_fd = os.sysconf("SC_OPEN_MAX")
    except (ValueError, OSError):
        max_fd = 1024
    for fd in range(3, max_fd):
        if fd not in keep:
            try:
                os.close(fd)
            except OSError:
                pass
    sys.stdout = os.fdopen(1, "w", buffering=1)
    sys.stderr = os.fdopen(2, "w", buffering=1)


def watchdog(parent, idle_timeout):
    while not STATE.stop.wait(0.5):
        # Under Wine the parent is init from the start; then only the lease
        # and the idle limit apply.
        if parent != 1 and os.getppid() != parent:
            print("parent gone, stopping", file=sys.stderr)
            STATE.stop.set()
        with STATE.lock:
            idle = time.monotonic() - STATE.last_activity
        if idle > idle_timeout:
            print("idle for %.0f s, stopping" % idle, file=sys.stderr)
            STATE.stop.set()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--idle-timeout", type=float, default=120.0)
    args = parser.parse_args()

    parent = os.getppid()
    detach(args.log)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, args.port_file)
    print("listening on 127.0.0.1:%d" % port, file=sys.stderr)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=watchdog, args=(parent, args.idle_timeout), daemon=True).start()
    STATE.stop.wait()
    server.shutdown()
    server.server_close()
    try:
        os.remove(args.port_file)
    except OSError:
        pass
    # Held connections are daemon threads; leave without waiting for them.
    os._exit(0)


if __name__ == "__main__":
    main()
