#!/usr/bin/python3
"""A scripted HTTP/1.1 server on 127.0.0.1 for the client's tests.

Usage: test_server.py --script FILE --log FILE [--cert PEM --key PEM] [--cache-script]

Prints the chosen port on stdout, then serves until killed. The script (JSON) is read
again for every request, so a test may write it after learning the ports (with
--cache-script only when the file is replaced or changes, as benchmarks want):

  {"routes": {"/path": ROUTE, ...},           # matched on the whole target, then the path
   "hosts": {"name.localhost": {"/path": ROUTE}}}  # by Host header, before "routes"

ROUTE: {"status": "200 OK" | "404" (no reason), "headers": [[name, value], ...],
        "body": text | "body_b64": base64, "length": "auto" | "none" | "chunked" | "<digits>",
        "header_delay": seconds, "body_delay": seconds, "pieces": n (body split, a delay before each),
        "pad_headers": bytes of filler headers,
        "trailers": bytes of filler trailers after a chunked body (sent until the client leaves),
        "barrier": n (answers once n requests wait on this route, or 503 after 10 s),
        "raw": text | "raw_b64": base64 (sent as is, then the connection closes)}

Every request head is appended to the log exactly as received, before the answer is sent;
request bodies are read and dropped.
"""
import argparse
import base64
import json
import os
import socket
import socketserver
import ssl
import threading
import time

from serving import Buffered, log_head, read_body, read_head, serve


def body_of(route, key_text, key_b64):
    if key_b64 in route:
        return base64.b64decode(route[key_b64])
    return route.get(key_text, "").encode("utf-8")


def send_trailers(sock, size):
    line = b"X-Trailer: " + b"t" * 1000 + b"\r\n"
    block = line * 64
    while size >= len(block):
        sock.sendall(block)
        size -= len(block)
    while size > 0:
        sock.sendall(line)
        size -= len(line)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        # Head and body go out in writes of their own: without this, Nagle's algorithm holds the
        # last one back until the client's delayed ACK, some 40 ms, now and then.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.server.tls_context is not None:
            try:
                sock = self.server.tls_context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return  # the client refused our certificate
        try:
            self.serve(sock)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def serve(self, sock):
        pending = b""
        while True:
            head, pending = read_head(sock, pending)
            if head is None:
                return
            log_head(self.server, head)
            lines = head.decode("latin-1").split("\r\n")
            # A request body (an OCSP request, say) is read and dropped, so that the next
            # request on the connection starts where it should.
            stream = Buffered(sock, pending)
            try:
                read_body(stream, [line for line in lines[1:] if line])
            except ValueError:
                return
            pending = stream.data
            target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
            host = ""
            for line in lines[1:]:
                if line.lower().startswith("host:"):
                    host = line[5:].strip().lower()
            if host.startswith("["):
                host = host[: host.find("]") + 1]
            else:
                host = host.split(":")[0]
            if not self.answer(sock, self.route(host, target), target):
                return

    def route(self, host, target):
        script = self.script()
        path = target.split("?")[0]
        for table in (script.get("hosts", {}).get(host, {}), script.get("routes", {})):
            if target in table:
                return table[target]
            if path in table:
                return table[path]
        return {"status": "404 Not Found", "body": "no route"}

    def script(self):
        server = self.server
        if not server.cache_script:
            with open(server.script_path, "rb") as f:
                return json.load(f)
        # Read again only when the file is another one (scripts are replaced by a rename) or
        # has changed: reading a long series' script costs more than serving it.
        with server.script_lock:
            st = os.stat(server.script_path)
            key = (st.st_ino, st.st_mtime_ns, st.st_size)
            if server.script_key != key:
                with open(server.script_path, "rb") as f:
                    server.script_cache = json.load(f)
                server.script_key = key
            return server.script_cache

    def barrier(self, route, target):
        with self.server.barriers_lock:
            barrier = self.server.barriers.setdefault(target, threading.Barrier(int(route["barrier"])))
        try:
            barrier.wait(timeout=10)
            return True
        except threading.BrokenBarrierError:
            return False

    def answer(self, sock, route, target=""):
        if "barrier" in route and not self.barrier(route, target):
            route = {"status": "503 Service Unavailable"}
        time.sleep(route.get("header_delay", 0))
        if "raw" in route or "raw_b64" in route:
            sock.sendall(body_of(route, "raw", "raw_b64"))
            return False
        body = body_of(route, "body", "body_b64")
        length = str(route.get("length", "auto"))
        head = "HTTP/1.1 %s\r\n" % route.get("status", "200 OK")
        for name, value in route.get("headers", []):
            head += "%s: %s\r\n" % (name, value)
        pad = int(route.get("pad_headers", 0))
        n = 0
        while pad > 0:
            line = "X-Pad-%d: %s\r\n" % (n, "p" * 1000)
            head += line
            pad -= len(line)
            n += 1
        if length == "auto":
            head += "Content-Length: %d\r\n" % len(body)
        elif length == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
        elif length != "none":
            head += "Content-Length: %s\r\n" % length
        keep_open = length != "none"
        if not keep_open:
            head += "Connection: close\r\n"
        sock.sendall((head + "\r\n").encode("latin-1"))
        pieces = max(1, int(route.get("pieces", 1)))
        step = max(1, -(-len(body) // pieces))
        for start in range(0, len(body), step):
            time.sleep(route.get("body_delay", 0))
            piece = body[start:start + step]
            if length == "chunked":
                piece = b"%x\r\n" % len(piece) + piece + b"\r\n"
            sock.sendall(piece)
        if length == "chunked":
            sock.sendall(b"0\r\n")
            send_trailers(sock, int(route.get("trailers", 0)))
            sock.sendall(b"\r\n")
        return keep_open


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--cache-script", action="store_true",
                        help="keep the script read until the file changes (for benchmarks)")
    args = parser.parse_args()

    tls_context = None
    if args.cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.cert, args.key)
    serve(Handler, args.log, script_path=args.script, tls_context=tls_context, cache_script=args.cache_script,
          script_lock=threading.Lock(), script_key=None, script_cache=None, barriers={},
          barriers_lock=threading.Lock())


if __name__ == "__main__":
    main()
