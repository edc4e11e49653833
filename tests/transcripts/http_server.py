#!/usr/bin/env python3
"""A loopback HTTP server for the HTTP transcripts and the benchmark.

Listens on 127.0.0.1 on a free port, prints the port on its first line, and serves until it
is killed. Paths:
    /hello      200 "Hello"
    /echo       any method: the method, the request's Content-Type, Accept-Charset,
                User-Agent and X-Test headers, and the body, joined by "|"
    /dup        two Set-Cookie headers
    /redirect   302 to /hello
    /missing    404 with a body
    /lines      "a\\r\\nb\\nc"
    /binary     the bytes 00 01 FF
    /utf8       "café"
    /big        10,240 bytes of "x"
    /cut        announces 100 bytes, sends 10, closes
    /garbage    answers a line that is not HTTP, closes
    /silent     never answers
    /trickle    announces 20 bytes and sends one every quarter second
    /huge       announces 5,000,000,000 bytes, sends 10, waits 3 s and closes
    /size/N     N bytes of "x" with their length announced
    /chunked/N  N bytes of "x" in chunks, no length announced
    /store/NAME PUT keeps the body under NAME; GET answers it (404 before)
    /hits/PATH  how many requests /PATH has had so far, as text (this one not counted)
"""
import http.server
import socketserver
import sys
import time


STORE = {}
HITS = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in separate writes: without this each answer on a kept-alive
    # connection would wait out the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if not path.startswith("/hits/"):
            HITS[path] = HITS.get(path, 0) + 1
        if path.startswith("/hits/"):
            self.send(200, str(HITS.get(path[5:], 0)).encode())
        elif path == "/hello":
            self.send(200, b"Hello", [("Content-Type", "text/plain")])
        elif path == "/echo":
            fields = [self.command] + [self.headers.get(h) or "-" for h in
                                       ("Content-Type", "Accept-Charset", "User-Agent", "X-Test")]
            self.send(200, "|".join(fields).encode() + b"|" + body)
        elif path == "/dup":
            self.send(200, b"dup", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path == "/redirect":
            self.send(302, b"", [("Location", "/hello")])
        elif path == "/missing":
            self.send(404, b"no such page")
        elif path == "/lines":
            self.send(200, b"a\r\nb\nc")
        elif path == "/binary":
            self.send(200, b"\x00\x01\xff")
        elif path == "/utf8":
            self.send(200, "café".encode())
        elif path == "/big":
            self.send(200, b"x" * 10240)
        elif path == "/cut":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/garbage":
            self.raw(b"THIS IS NOT HTTP\r\n\r\n")
        elif path == "/trickle":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n")
            self.close_connection = True
            for _ in range(20):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.25)
        elif path == "/huge":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\nConnection: close\r\n\r\n")
            if self.command != "HEAD":
                self.raw(b"0123456789")
                time.sleep(3)
        elif path.startswith("/size/"):
            self.send(200, b"x" * int(path[6:]))
        elif path.startswith("/chunked/"):
            n = int(path[9:])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"x" * (1 << 20)
            while n > 0:
                part = piece[:min(n, len(piece))]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                n -= len(part)
            self.wfile.write(b"0\r\n\r\n")
        elif path.startswith("/store/"):
            if self.command == "PUT":
                STORE[path] = body
                self.send(200, b"")
            elif path in STORE:
                self.send(200, STORE[path])
            else:
                self.send(404, b"")
        elif path == "/silent":
            time.sleep(3600)
        else:
            self.send(404, b"")

    def handle_one_request(self):
        # A client that gives up early (a refused or timed-out read) is no server fault.
        try:
            super().handle_one_request()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
