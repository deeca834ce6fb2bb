#!/usr/bin/python3
"""A small forward proxy on 127.0.0.1: absolute-form GET and CONNECT tunnels.

Usage: test_proxy.py --log FILE [--auth user:password]

Prints its port on stdout. Logs every request head it receives, as received. With --auth,
a request without the right Basic Proxy-Authorization gets a 407. Names under .localhost
go to 127.0.0.1.
"""
import argparse
import base64
import os
import select
import socket
import socketserver
import sys
import threading
import time

MAX_HEAD = 1 << 20


def read_head(sock, buffered):
    data = buffered
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None, b""
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def split_host_port(text, default_port):
    if text.startswith("["):
        close = text.index("]")
        host, rest = text[1:close], text[close + 1:]
        port = int(rest[1:]) if rest.startswith(":") else default_port
    elif ":" in text:
        host, port = text.rsplit(":", 1)
        port = int(port)
    else:
        host, port = text, default_port
    if host == "localhost" or host.endswith(".localhost"):
        host = "127.0.0.1"
    return host, port


def relay(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        pending = b""
        try:
            while True:
                head, pending = read_head(client, pending)
                if head is None:
                    return
                with self.server.log_lock, open(self.server.log_path, "ab") as log:
                    log.write(head)
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = [l for l in lines[1:] if l]
                if self.server.auth and not self.authorized(headers):
                    client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                    continue
                if method == "CONNECT":
                    upstream = socket.create_connection(split_host_port(target, 443))
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    if pending:
                        upstream.sendall(pending)
                    relay(client, upstream)
                    upstream.close()
                    return
                self.forward(client, method, target, headers)
                return
        except (OSError, ValueError):
            pass
        finally:
            client.close()

    def authorized(self, headers):
        expected = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
        return any(h.lower().startswith("proxy-authorization:") and h.split(":", 1)[1].strip() == expected
                   for h in headers)

    def forward(self, client, method, target, headers):
        rest = target.split("://", 1)[1]
        slash = rest.find("/")
        authority, path = (rest, "/") if slash < 0 else (rest[:slash], rest[slash:])
        upstream = socket.create_connection(split_host_port(authority, 80))
        kept = [h for h in headers if not h.lower().startswith(("proxy-", "connection:"))]
        request = "%s %s HTTP/1.1\r\n%s\r\nConnection: close\r\n\r\n" % (method, path, "\r\n".join(kept))
        upstream.sendall(request.encode("latin-1"))
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            client.sendall(data)
        upstream.close()


def exit_with_parent():
    # A test that crashes cannot kill us; leave when we are orphaned.
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--auth")
    args = parser.parse_args()
    exit_with_parent()
    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.auth = args.auth
    open(args.log, "ab").close()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
