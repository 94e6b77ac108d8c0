#!/usr/bin/env python3
"""A stand-in for the maker's catalog web site, on loopback, for the mirror's tests and
benchmarks.

Serves the files under --root as /MODE/NAME, where MODE picks how the reply behaves:
  files     200 with its exact length, an MD5 ETag and Last-Modified (the copy host's style)
  lm        like files, with Last-Modified only
  weak      like files, with a weak ETag
  upper     like files, with the MD5 in upper-case hexadecimal
  e404      404            e500  500
  short     announces the file's length and sends one byte less, then closes
  nolen     200 without a length, the body, then closes
  empty     200 with an empty body
  trickle   the body in small pieces, slowly
  endless   200 without a length: the body, then the file NAME.more over and over, without end
  dropfirst the first request of a path is closed without a reply; later ones as files
  slow      waits --slow seconds, then as files
  to        302 to the address in the query, percent-decoded (/to/NAME?ADDRESS)
GET /__log answers the requests seen ("METHOD /path" lines); GET /__clear forgets them.

Prints one line when ready: the port, the port of a silent listener on 127.0.0.2 that accepts
connections and never answers, and a port on 127.0.0.1 where nothing listens.
"""
import argparse
import email.utils
import hashlib
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
seen = []
dropped = set()
md5cache = {}


def md5_of(path, st):
    key = (path, st.st_mtime_ns, st.st_size)
    with lock:
        if key in md5cache:
            return md5cache[key]
    with open(path, "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    with lock:
        md5cache[key] = digest
    return digest


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body leave in one segment, without waiting for the peer's delayed ACK.
    wbufsize = 1 << 16
    disable_nagle_algorithm = True
    root = "."
    slow = 2.0

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def plain(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "GET":
            self.wfile.write(body)

    def answer(self, head):
        path = self.path.split("?", 1)[0]
        if path == "/__log":
            with lock:
                text = "".join(line + "\n" for line in seen)
            return self.plain(200, text)
        if path == "/__clear":
            with lock:
                seen.clear()
            return self.plain(200, "")
        with lock:
            seen.append(self.command + " " + path)
        parts = path.lstrip("/").split("/", 1)
        if len(parts) != 2:
            return self.plain(404, "no\n")
        mode, name = parts
        from urllib.parse import unquote
        name = unquote(name)
        if mode == "e404":
            return self.plain(404, "no\n")
        if mode == "e500":
            return self.plain(500, "broken\n")
        if mode == "to":
            target = unquote(self.path.split("?", 1)[1] if "?" in self.path else "")
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "dropfirst":
            with lock:
                first = path not in dropped
                dropped.add(path)
            if first:
                self.close_connection = True
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                return
        if mode == "slow":
            time.sleep(self.slow)
        file = os.path.join(self.root, name)
        try:
            st = os.stat(file)
            with open(file, "rb") as f:
                body = f.read()
        except OSError:
            return self.plain(404, "no\n")
        digest = md5_of(file, st)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode in ("nolen", "endless"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif mode == "empty":
            self.send_header("Content-Length", "0")
        else:
            self.send_header("Content-Length", str(len(body)))
        if mode in ("files", "dropfirst", "slow", "short", "nolen", "trickle", "empty"):
            self.send_header("ETag", '"%s"' % digest)
        elif mode == "upper":
            self.send_header("ETag", '"%s"' % digest.upper())
        elif mode == "weak":
            self.send_header("ETag", 'W/"%x-%x"' % (st.st_size, int(st.st_mtime)))
        self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        self.end_headers()
        if head or mode == "empty":
            return
        if mode == "short":
            self.wfile.write(body[:-1])
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "endless":
            try:
                with open(file + ".more", "rb") as f:
                    more = f.read()
            except OSError:
                more = body
            more = more * max(1, (1 << 16) // max(1, len(more)))
            self.close_connection = True
            try:
                self.wfile.write(body)
                while True:
                    self.wfile.write(more)
            except OSError:
                pass  # the peer had enough
            return
        if mode == "trickle":
            self.wfile.flush()
            for i in range(0, len(body), 64):
                self.wfile.write(body[i:i + 64])
                self.wfile.flush()
                time.sleep(0.05)
            return
        self.wfile.write(body)


def silent_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.2", 0))
    s.listen(64)
    held = []

    def hold():
        while True:
            conn, _ = s.accept()
            held.append(conn)

    threading.Thread(target=hold, daemon=True).start()
    return s.getsockname()[1]


def refused_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def server_bind(self):
        # No reverse look-up of the address (HTTPServer's getfqdn can take seconds).
        import socketserver
        socketserver.TCPServer.server_bind(self)
        self.server_name = "127.0.0.1"
        self.server_port = self.server_address[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--slow", type=float, default=2.0)
    args = ap.parse_args()
    Handler.root = args.root
    Handler.slow = args.slow
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], silent_listener(), refused_port(), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
