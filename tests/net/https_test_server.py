#!/usr/bin/python3
"""HTTPS server on 127.0.0.1 for the HTTPS client tests.

Prints "PORT <n>" once it listens on the port the system chose. Routes:
  /record/<name>       writes what it received to <dir>/<name>.req, answers "recorded"
  /text                a UTF-8 body with non-ASCII text
  /created             201 with a Location header and a small body
  /status/<code>/<why> that status with that reason ("-": none) and a body
  /empty, /nocontent   200 with an empty body, 204
  /interim             a 103 head first, then 200 with the text body
  /chunked             the text body chunked, a UTF-8 sequence split between chunks
  /broken              announces 1000 bytes, sends 10, closes the connection
  /drop                closes the connection without an answer
  /hold/<name>         writes <dir>/<name>.held, answers only once /release/<name>
                       came, then writes <dir>/<name>.done
  /release/<name>      lets /hold/<name> answer, waits for it, answers "released"
"""
import argparse
import http.server
import os
import re
import socket
import socketserver
import ssl
import sys
import threading
import urllib.parse

TEXT_BODY = "Grüße, 世界 😀\r\nline2".encode("utf-8")
SDP_BODY = b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\n"
NAME = re.compile(r"^[A-Za-z0-9_-]{1,64}$")

holds = {}
holds_lock = threading.Lock()
tls_state = threading.local()


def hold_pair(name):
    with holds_lock:
        if name not in holds:
            holds[name] = (threading.Event(), threading.Event())
        return holds[name]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        tls_state.sni = ""
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        self.sni = tls_state.sni
        super().setup()

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def answer(self, code, body, reason=None, extra=()):
        self.send_response(code, reason)
        for k, v in extra:
            self.send_header(k, v)
        if code != 204:
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if code != 204:
            self.wfile.write(body)
        self.wfile.flush()

    def route(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        parts = [urllib.parse.unquote(p) for p in self.path.split("/")[1:]]
        what = parts[0] if parts else ""
        arg = parts[1] if len(parts) > 1 else ""
        if what == "record" and NAME.match(arg):
            head = "SNI: %s\n%s %s\n" % (self.sni, self.command, self.path)
            for k, v in self.headers.items():
                head += "%s: %s\n" % (k, v)
            with open(os.path.join(self.server.dir, arg + ".req.tmp"), "wb") as f:
                f.write(head.encode("utf-8") + b"\n" + body)
            os.rename(os.path.join(self.server.dir, arg + ".req.tmp"),
                      os.path.join(self.server.dir, arg + ".req"))
            self.answer(200, b"recorded")
        elif what == "text":
            self.answer(200, TEXT_BODY)
        elif what == "created":
            self.answer(201, SDP_BODY, extra=[("Location", "/v1/realtime/calls/rtc_abc123")])
        elif what == "status" and arg.isdigit():
            why = parts[2] if len(parts) > 2 else "-"
            self.answer(int(arg), b"error body", reason="" if why == "-" else why)
        elif what == "interim":
            self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n")
            self.wfile.flush()
            self.answer(200, TEXT_BODY)
        elif what == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            cut = TEXT_BODY.index("世".encode("utf-8")) + 1
            for piece in (TEXT_BODY[:cut], TEXT_BODY[cut:]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        elif what == "empty":
            self.answer(200, b"")
        elif what == "nocontent":
            self.answer(204, b"")
        elif what == "broken":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.hang_up()
        elif what == "drop":
            self.hang_up()
        elif what == "hold" and NAME.match(arg):
            go, done = hold_pair(arg)
            with open(os.path.join(self.server.dir, arg + ".held"), "wb"):
                pass
            go.wait(120)
            try:
                self.answer(200, b"late")
            except OSError:
                pass
            finally:
                with open(os.path.join(self.server.dir, arg + ".done"), "wb"):
                    pass
                done.set()
        elif what == "release" and NAME.match(arg):
            go, done = hold_pair(arg)
            go.set()
            done.wait(120)
            self.answer(200, b"released")
        else:
            self.answer(400, b"unknown route", reason="Bad Route")

    def hang_up(self):
        self.close_connection = True
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.request.close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass                                  # refused handshakes are expected here


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)

    def on_sni(sslobj, name, ctx):
        tls_state.sni = name or ""

    tls.sni_callback = on_sni

    server = Server(("127.0.0.1", 0), Handler)
    server.tls = tls
    server.dir = args.dir
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
