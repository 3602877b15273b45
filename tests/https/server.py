#!/usr/bin/env python3
"""Loopback HTTPS server for the web-API client tests.

Listens on 127.0.0.1 at a free port, writes the port to --port-file once it accepts
connections, and serves until killed. Routes (any method):
  /api/echo           200, JSON describing the request as received
  /api/204            204 without a body
  /api/404            404 with a JSON object
  /api/500            500 with an HTML page
  /api/latin1         200 with bytes that are not UTF-8
  /api/deep?n=N       200 with N nested JSON arrays
  /api/stall-body     200 headers with a promised body that never comes
  /api/stall-headers  accepts the request and answers nothing
  /api/loop           302 to itself, for ever
  /api/to-echo        302 to /api/echo
  /api/to-localhost   302 to /api/echo under the host name localhost
  /api/to-file        302 to a file: address
  /api/to-other-host  302 to /api/echo over plain http on 0.0.0.0, which is not a loopback name
                      but reaches this server
With --plain it speaks plain http instead of TLS (the redirects keep the scheme it speaks).
  /api/close          closes the connection without answering
  /api/big?mib=N      200 with a JSON string of N MiB, its length announced
  /api/chunked?mib=N  the same in chunks, its length not announced
  /api/endless        200 with a chunked body that never ends
"""
import argparse
import http.server
import json
import os
import ssl
import time
import urllib.parse

STALL_SECONDS = 60


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake runs here, on the connection's own thread, so a client that
        # rejects the certificate never holds up the accepting loop.
        if self.server.ctx:
            self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):  # keep test output quiet
        pass

    def send(self, status, body=b"", ctype=None, extra=()):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        route = url.path
        if route == "/api/echo":
            info = {
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "ua": self.headers.get("User-Agent"),
                "auth": self.headers.get("Authorization"),
                "ctype": self.headers.get("Content-Type"),
                "expect": self.headers.get("Expect"),
                "body": body.decode("utf-8", "replace") if body is not None else None,
            }
            self.send(200, json.dumps(info).encode(), "application/json")
        elif route == "/api/204":
            self.send(204)
        elif route == "/api/404":
            self.send(404, b'{"erro":"nao achei","code":404}', "application/json")
        elif route == "/api/500":
            self.send(500, b"<html><body>falhou</body></html>", "text/html")
        elif route == "/api/latin1":
            self.send(200, b"caf\xe9 \xff", "text/plain")
        elif route == "/api/deep":
            n = int(urllib.parse.parse_qs(url.query).get("n", ["1"])[0])
            self.send(200, b"[" * n + b"]" * n, "application/json")
        elif route == "/api/stall-body":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"partial":')
            self.wfile.flush()
            time.sleep(STALL_SECONDS)
            self.close_connection = True
        elif route == "/api/stall-headers":
            time.sleep(STALL_SECONDS)
            self.close_connection = True
        elif route == "/api/loop":
            self.send(302, extra=[("Location", "/api/loop")])
        elif route == "/api/to-echo":
            self.send(302, extra=[("Location", "/api/echo")])
        elif route == "/api/to-localhost":
            port = self.server.server_address[1]
            scheme = "https" if self.server.ctx else "http"
            self.send(302, extra=[("Location", f"{scheme}://localhost:{port}/api/echo")])
        elif route == "/api/to-other-host":
            port = self.server.server_address[1]
            self.send(302, extra=[("Location", f"http://0.0.0.0:{port}/api/echo")])
        elif route == "/api/to-file":
            self.send(302, extra=[("Location", "file:///etc/passwd")])
        elif route == "/api/big":
            mib = float(urllib.parse.parse_qs(url.query).get("mib", ["1"])[0])
            self.send(200, b'"' + b"x" * (int(mib * 1048576) - 2) + b'"', "application/json")
        elif route in ("/api/chunked", "/api/endless"):
            mib = float(urllib.parse.parse_qs(url.query).get("mib", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            left = int(mib * 1048576)
            while route == "/api/endless" or left > 0:
                part = chunk[: left] if route == "/api/chunked" else chunk
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                left -= len(part)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif route == "/api/close":
            self.close_connection = True
        else:
            self.send(404, b"no such route", "text/plain")

    do_GET = do_POST = do_PUT = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, ctx):
        super().__init__(("127.0.0.1", 0), Handler)
        self.ctx = ctx

    def get_request(self):
        sock, addr = self.socket.accept()
        if not self.ctx:
            return sock, addr
        return self.ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # failed handshakes and dropped clients are what some tests cause


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--plain", action="store_true")
    args = ap.parse_args()

    ctx = None
    if not args.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.minimum_version = ssl.TLSVersion.TLSv1_2
        ctx.load_cert_chain(args.cert, args.key)
    server = Server(ctx)
    # Written whole, then renamed, so a reader never sees a half-written port.
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
