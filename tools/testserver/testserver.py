#!/usr/bin/env python3
"""Loopback HTTP server for tests: serves the files of one folder with Range
support and can be told, per URL path, to misbehave.

Started by a test (usually through tests/net/test_server.h), it never outlives
it: it exits on a shutdown request, when its parent process goes away, or after
an idle time. Only the python3 standard library is used.

Command line
  --root DIR           folder whose files are served (required)
  --port-file FILE     where the chosen ports are written as JSON
                       {"http": P, "https": P or null}; written atomically once
                       the server listens (the starter polls for the file)
  --host ADDR          address to listen on (127.0.0.1)
  --port N             plain HTTP port (0: a free one)
  --tls                also serve HTTPS on a second port, with a freshly made
                       self-signed certificate (needs the openssl command)
  --tls-name NAME      name (IP address or DNS name) in that certificate
                       (127.0.0.1)
  --tls-ca-out FILE    sign the certificate with a fresh throwaway CA instead
                       and write the CA certificate (PEM) to FILE, so that a
                       test can trust it
  --cert F --key F     HTTPS with this certificate and key instead
  --log FILE           request and error log (default: none)
  --idle-timeout S     exit after S seconds without any request (600)

The server redirects its own stdin, stdout and stderr away from the inherited
ones at once, so a test runner waiting on its pipes is never held up. It also
exits when its parent process id changes; but a process started from Wine is
not a child of its starter, so a starter under Wine holds a lifeline instead
(below).

Control interface (plain HTTP port, JSON bodies and answers)
  GET  /_control/stats     {"counts": {path: n}, "stalled": {path: n},
                            "requests": [{"method", "path", "query", "range",
                            "version", "headers", "body_b64"}...]}
  POST /_control/rule      {"path": "/a.bin", behaviour...}: sets the rule of
                           that path (an empty behaviour removes it)
  POST /_control/release   {"path": "/a.bin"} or {}: stalled answers go on
  POST /_control/reset     drops all rules, counters and the request log
  POST /_control/shutdown  the server exits
  POST /_control/lifeline  answers at once and holds the connection; when the
                           starter's end of it closes (however the starter
                           ended) the server exits

Behaviour fields of a rule
  status: N          answer N with "body" (or a short text); no file is read
  body: TEXT         body of a status answer, or of a path without a file
  headers: {k: v}    extra answer headers
  cacheable: B       a file's answer leaves out "Cache-Control: no-store", so
                     a client's cache may keep it
  ignore_range: B    answer 200 with the whole file even to a Range request
  content_range: T   a 206 carries "Content-Range: T" (the bytes sent stay
                     those asked for); "" leaves the header out
  omit_length: B     no Content-Length; the body ends with the connection
  length: N          send N as Content-Length whatever the body is; the
                     connection closes after the body
  close_after: N     send at most N body bytes, then close the connection
  reset_after: N     send at most N body bytes, then reset the connection
                     (a reset that reaches Wine's WinINet before it reads
                     reads there as a plain end; with stall_after: N too,
                     and a release once the client waits, it reads as an
                     error)
  stall_after: N     after N body bytes wait until released (or shutdown)
  times: N           the rule serves N requests, then it is dropped

A POST or PUT to a path without a file is answered "200 ok"; its body is in
the request log. Requests to /_control/ are neither counted nor recorded.
Every answer carries "Cache-Control: no-store" so that no client cache hides
a request (unless its rule says "cacheable").
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import socket
import socketserver
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

CHUNK = 4 * 1024 * 1024


def detach_stdio(log_path):
    """Points fds 0-2 away from whatever the starter handed over and closes
    inherited pipes, so nobody waits on them while the server runs."""
    null = os.open(os.devnull, os.O_RDWR)
    out = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log_path else null
    os.dup2(null, 0)
    os.dup2(out, 1)
    os.dup2(out, 2)
    keep = {0, 1, 2, null, out}
    try:
        fds = [int(n) for n in os.listdir('/proc/self/fd')]
    except OSError:
        fds = []
    for fd in fds:
        if fd in keep:
            continue
        try:
            if stat.S_ISFIFO(os.fstat(fd).st_mode) or stat.S_ISSOCK(os.fstat(fd).st_mode):
                os.close(fd)
        except OSError:
            pass
    sys.stdout = open(1, 'w', buffering=1, closefd=False)
    sys.stderr = open(2, 'w', buffering=1, closefd=False)


class State:
    def __init__(self, root, idle_timeout):
        self.root = os.path.realpath(root)
        self.idle_timeout = idle_timeout
        self.lock = threading.Condition()
        self.rules = {}
        self.counts = {}
        self.stalled = {}
        self.released = {}      # path -> release generation
        self.requests = []
        self.active = 0
        self.last_activity = time.monotonic()
        self.stopping = False
        self.lifeline_gone = False

    def begin(self):
        with self.lock:
            self.active += 1
            self.last_activity = time.monotonic()

    def end(self):
        with self.lock:
            self.active -= 1
            self.last_activity = time.monotonic()

    def take_rule(self, path):
        with self.lock:
            rule = self.rules.get(path)
            if rule is None:
                return {}
            if 'times' in rule:
                rule['times'] -= 1
                if rule['times'] <= 0:
                    del self.rules[path]
            return dict(rule)

    def record(self, entry):
        with self.lock:
            self.counts[entry['path']] = self.counts.get(entry['path'], 0) + 1
            self.requests.append(entry)
            if len(self.requests) > 10000:
                del self.requests[:5000]

    def stall(self, path):
        """Blocks the answer of path until released or stopping."""
        with self.lock:
            generation = self.released.get(path, 0)
            self.stalled[path] = self.stalled.get(path, 0) + 1
            self.lock.notify_all()
            while not self.stopping and self.released.get(path, 0) == generation:
                self.lock.wait(0.5)
                self.last_activity = time.monotonic()
            self.stalled[path] -= 1

    def release(self, path):
        with self.lock:
            paths = [path] if path else list(self.stalled.keys())
            for p in paths:
                self.released[p] = self.released.get(p, 0) + 1
            self.lock.notify_all()

    def stop(self):
        with self.lock:
            self.stopping = True
            self.lock.notify_all()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'TestServer/1'

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        sys.stderr.write('%s %s\n' % (self.address_string(), fmt % args))

    @property
    def state(self):
        return self.server.state

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass  # the connection was cut on purpose

    def handle_one_request(self):
        self.state.begin()
        try:
            super().handle_one_request()
        finally:
            self.state.end()

    # ---- plumbing ---------------------------------------------------------

    def read_body(self):
        length = self.headers.get('Content-Length')
        if length is not None:
            try:
                n = int(length)
            except ValueError:
                n = 0
            return self.rfile.read(n) if n > 0 else b''
        if 'chunked' in self.headers.get('Transfer-Encoding', '').lower():
            data = b''
            while True:
                size = int(self.rfile.readline().split(b';')[0].strip() or b'0', 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b''

    def send_simple(self, code, body, content_type='text/plain', extra=None):
        if isinstance(body, str):
            body = body.encode('utf-8')
        self.send_response(code)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != 'HEAD':
            self.wfile.write(body)

    def send_json(self, obj):
        self.send_simple(200, json.dumps(obj), 'application/json')

    def local_file(self, path):
        rel = urllib.parse.unquote(path).lstrip('/')
        full = os.path.realpath(os.path.join(self.state.root, rel))
        if full != self.state.root and not full.startswith(self.state.root + os.sep):
            return None
        return full if os.path.isfile(full) else None

    def send_bytes_of(self, f, offset, count, rule):
        """Sends count bytes of f from offset, honouring close_after and
        stall_after. Returns False when the connection was cut on purpose."""
        limit = rule.get('close_after', rule.get('reset_after'))
        end = count if limit is None else min(count, int(limit))
        stall_at = rule.get('stall_after')
        plain = not isinstance(self.connection, ssl.SSLSocket)
        sent = 0
        while True:
            if stall_at is not None and sent >= int(stall_at):
                stall_at = None
                self.state.stall(self.path_only)
            if sent >= end:
                break
            n = end - sent
            if stall_at is not None:
                n = min(n, int(stall_at) - sent)
            if plain:
                done = self.connection.sendfile(f, offset + sent, n)
                if not done:
                    return False
                sent += done
            else:
                f.seek(offset + sent)
                data = f.read(min(n, CHUNK))
                if not data:
                    return False
                self.connection.sendall(data)
                sent += len(data)
        if end < count:
            self.cut(reset='reset_after' in rule)
            return False
        return True

    def cut(self, reset=False):
        self.close_connection = True
        try:
            if reset:
                # Linger 0: closing sends a reset instead of an orderly end.
                # Closed at once through its descriptor, so that nothing
                # sends an orderly end first.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                os.close(self.connection.detach())
            else:
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    @staticmethod
    def parse_range(header, size):
        """(start, end_inclusive) of a single byte range, 'bad' when it cannot
        be satisfied, None when there is no usable range."""
        if not header:
            return None
        header = header.strip()
        if not header.lower().startswith('bytes='):
            return None
        ranges = header[6:].strip()
        if ',' in ranges or '-' not in ranges:
            return None
        first, last = ranges.split('-', 1)
        try:
            if first == '':
                n = int(last)
                if n <= 0:
                    return 'bad'
                return (max(0, size - n), size - 1)
            start = int(first)
            end = int(last) if last != '' else size - 1
        except ValueError:
            return None
        if start >= size or end < start:
            return 'bad'
        return (start, min(end, size - 1))

    # ---- requests -------------------------------------------------------

    def do_GET(self):
        self.dispatch(b'')

    def do_HEAD(self):
        self.dispatch(b'')

    def do_POST(self):
        self.dispatch(self.read_body())

    def do_PUT(self):
        self.dispatch(self.read_body())

    def dispatch(self, body):
        split = urllib.parse.urlsplit(self.path)
        self.path_only = split.path
        if split.path.startswith('/_control/'):
            if self.server.is_control:
                return self.control(split.path, body)
            return self.send_simple(404, 'control is on the plain port\n')
        self.state.record({
            'method': self.command,
            'path': split.path,
            'query': split.query,
            'range': self.headers.get('Range'),
            'version': self.request_version,
            'headers': {k: v for k, v in self.headers.items()},
            'body_b64': base64.b64encode(body).decode('ascii'),
        })
        rule = self.state.take_rule(split.path)
        extra = rule.get('headers') or {}
        if 'status' in rule:
            text = rule.get('body', 'status %d\n' % rule['status'])
            return self.send_simple(int(rule['status']), text, extra=extra)
        path = self.local_file(split.path)
        if path is None:
            if 'body' in rule:
                return self.send_simple(200, rule['body'], extra=extra)
            if self.command in ('POST', 'PUT'):
                return self.send_simple(200, 'ok\n', extra=extra)
            return self.send_simple(404, 'not found\n', extra=extra)
        self.send_file(path, rule, extra)

    def send_file(self, path, rule, extra):
        with open(path, 'rb') as f:
            size = os.fstat(f.fileno()).st_size
            rng = None if rule.get('ignore_range') else self.parse_range(self.headers.get('Range'), size)
            if rng == 'bad':
                return self.send_simple(416, '', extra={'Content-Range': 'bytes */%d' % size})
            if rng is None:
                code, start, count = 200, 0, size
            else:
                code, start, count = 206, rng[0], rng[1] - rng[0] + 1
            self.send_response(code)
            self.send_header('Content-Type', 'application/octet-stream')
            self.send_header('Accept-Ranges', 'bytes')
            if not rule.get('cacheable'):
                self.send_header('Cache-Control', 'no-store')
            if code == 206:
                given = rule.get('content_range')
                if given is None:
                    self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, start + count - 1, size))
                elif given != '':
                    self.send_header('Content-Range', given)
            if rule.get('omit_length'):
                self.send_header('Connection', 'close')
                self.close_connection = True
            elif 'length' in rule:
                self.send_header('Content-Length', str(int(rule['length'])))
                self.send_header('Connection', 'close')
                self.close_connection = True
            else:
                self.send_header('Content-Length', str(count))
            for k, v in extra.items():
                self.send_header(k, v)
            self.end_headers()
            if self.command == 'HEAD':
                return
            try:
                self.send_bytes_of(f, start, count, rule)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

    def lifeline(self):
        """Holds the connection open; when the starter's end closes (the
        starter ended, however it ended) the server stops."""
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(b'held\n')
        self.close_connection = True
        self.state.end()      # a held lifeline is not activity
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        self.state.begin()
        self.state.lifeline_gone = True
        self.state.stop()

    def control(self, path, body):
        try:
            args = json.loads(body.decode('utf-8')) if body else {}
        except ValueError:
            return self.send_simple(400, 'bad json\n')
        st = self.state
        if path == '/_control/stats' and self.command == 'GET':
            with st.lock:
                return self.send_json({'counts': dict(st.counts),
                                       'stalled': dict(st.stalled),
                                       'requests': list(st.requests)})
        if self.command != 'POST':
            return self.send_simple(405, 'use POST\n')
        if path == '/_control/rule':
            p = args.pop('path', None)
            if not p:
                return self.send_simple(400, 'no path\n')
            with st.lock:
                if args:
                    st.rules[p] = args
                else:
                    st.rules.pop(p, None)
            return self.send_json({'ok': True})
        if path == '/_control/release':
            st.release(args.get('path'))
            return self.send_json({'ok': True})
        if path == '/_control/reset':
            with st.lock:
                st.rules.clear()
                st.counts.clear()
                st.requests.clear()
            return self.send_json({'ok': True})
        if path == '/_control/lifeline':
            return self.lifeline()
        if path == '/_control/shutdown':
            self.close_connection = True
            self.send_json({'ok': True})
            st.stop()
            return None
        return self.send_simple(404, 'unknown control\n')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, state, is_control, tls_context=None):
        self.state = state
        self.is_control = is_control
        self.tls_context = tls_context
        super().__init__(addr, Handler)

    def finish_request(self, request, client_address):
        if self.tls_context is not None:
            request.settimeout(30)
            request = self.tls_context.wrap_socket(request, server_side=True)
            request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        sys.stderr.write('error serving %s: %r\n' % (client_address, sys.exc_info()[1]))


def openssl(*args):
    subprocess.run(['openssl'] + list(args), check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificate(folder, name, ca_out):
    """Key and certificate for name, self-signed or signed by a fresh CA
    whose certificate is copied to ca_out."""
    key = os.path.join(folder, 'key.pem')
    cert = os.path.join(folder, 'cert.pem')
    kind = 'IP' if all(c.isdigit() or c == '.' for c in name) else 'DNS'
    san = 'subjectAltName=%s:%s' % (kind, name)
    if not ca_out:
        openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                '-subj', '/CN=' + name, '-addext', san, '-keyout', key, '-out', cert)
        return cert, key
    ca_key = os.path.join(folder, 'ca-key.pem')
    ca_cert = os.path.join(folder, 'ca.pem')
    csr = os.path.join(folder, 'req.pem')
    ext = os.path.join(folder, 'ext.cnf')
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
            '-subj', '/CN=Throwaway Test CA %d' % os.getpid(),
            '-addext', 'basicConstraints=critical,CA:TRUE',
            '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
            '-keyout', ca_key, '-out', ca_cert)
    openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=' + name,
            '-keyout', key, '-out', csr)
    with open(ext, 'w') as f:
        f.write('basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n%s\n' % san)
    openssl('x509', '-req', '-in', csr, '-CA', ca_cert, '-CAkey', ca_key, '-CAcreateserial',
            '-days', '2', '-extfile', ext, '-out', cert)
    shutil.copyfile(ca_cert, ca_out + '.tmp')
    os.replace(ca_out + '.tmp', ca_out)
    return cert, key


def write_port_file(path, ports):
    tmp = path + '.tmp%d' % os.getpid()
    with open(tmp, 'w') as f:
        json.dump(ports, f)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--root', required=True)
    ap.add_argument('--port-file')
    ap.add_argument('--host', default='127.0.0.1')
    ap.add_argument('--port', type=int, default=0)
    ap.add_argument('--tls', action='store_true')
    ap.add_argument('--tls-name', default='127.0.0.1')
    ap.add_argument('--tls-ca-out')
    ap.add_argument('--cert')
    ap.add_argument('--key')
    ap.add_argument('--log')
    ap.add_argument('--idle-timeout', type=float, default=600.0)
    args = ap.parse_args()

    detach_stdio(args.log)
    parent = os.getppid()
    state = State(args.root, args.idle_timeout)
    servers = [Server((args.host, args.port), state, True)]
    scratch = None
    https_port = None
    if args.tls or args.tls_ca_out or args.cert:
        if args.cert:
            cert, key = args.cert, args.key or args.cert
        else:
            scratch = tempfile.mkdtemp(prefix='testserver-')
            cert, key = make_certificate(scratch, args.tls_name, args.tls_ca_out)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        servers.append(Server((args.host, 0), state, False, ctx))
        https_port = servers[1].server_address[1]
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={'poll_interval': 0.2}, daemon=True).start()
    ports = {'http': servers[0].server_address[1], 'https': https_port}
    if args.port_file:
        write_port_file(args.port_file, ports)
    sys.stderr.write('listening %s\n' % json.dumps(ports))

    reason = None
    while reason is None:
        time.sleep(0.25)
        if state.stopping:
            reason = 'lifeline ended' if state.lifeline_gone else 'shutdown request'
        elif os.getppid() != parent:
            reason = 'parent gone'
        else:
            with state.lock:
                idle = state.active == 0 and time.monotonic() - state.last_activity > state.idle_timeout
            if idle:
                reason = 'idle'
    sys.stderr.write('exiting: %s\n' % reason)
    state.stop()
    for s in servers:
        s.shutdown()
        s.server_close()
    if scratch:
        shutil.rmtree(scratch, ignore_errors=True)
    os._exit(0)


if __name__ == '__main__':
    main()
