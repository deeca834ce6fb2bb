#!/usr/bin/python3
"""A small forward proxy on 127.0.0.1: absolute-form requests (with their bodies), CONNECT
tunnels, and SOCKS4, SOCKS4a and SOCKS5 connections on the same port.

Usage: test_proxy.py --log FILE [--auth user:password]

Prints its port on stdout. Logs every request head it receives, as received, and for SOCKS
a head of its own: "SOCKS4 host:port", "SOCKS4A host:port" or "SOCKS5 host:port", with a
line "User: name" when credentials came. With --auth, a request without the right Basic
Proxy-Authorization gets a 407, and a SOCKS5 client must log in with them (SOCKS4 is
refused). Names under .localhost go to 127.0.0.1. A request body, sized by Content-Length
or chunked, is passed on as it came.
"""
import argparse
import base64
import select
import socket
import socketserver
import struct

from serving import Buffered, header_value, log_head, read_body, read_head, serve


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


def receive_exactly(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ValueError("connection closed inside a SOCKS message")
        data += chunk
    return data


def receive_until_nul(sock):
    data = b""
    while not data.endswith(b"\0"):
        if len(data) > 1024:
            raise ValueError("SOCKS field too long")
        data += receive_exactly(sock, 1)
    return data[:-1]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        pending = b""
        try:
            first = client.recv(1, socket.MSG_PEEK)
            if first in (b"\x04", b"\x05"):
                self.socks(client, first[0])
                return
            while True:
                head, pending = read_head(client, pending)
                if head is None:
                    return
                log_head(self.server, head)
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = [l for l in lines[1:] if l]
                if self.server.auth and not self.authorized(headers):
                    client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
                    stream = Buffered(client, pending)  # the refused request's body is passed over
                    read_body(stream, headers)
                    pending = stream.data
                    continue
                if method == "CONNECT":
                    upstream = socket.create_connection(split_host_port(target, 443))
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    if pending:
                        upstream.sendall(pending)
                    relay(client, upstream)
                    upstream.close()
                    return
                self.forward(client, method, target, headers, pending)
                return
        except (OSError, ValueError):
            pass
        finally:
            client.close()

    def socks(self, client, version):
        if version == 4:
            _, command, port = struct.unpack("!BBH", receive_exactly(client, 4))
            address = receive_exactly(client, 4)
            user = receive_until_nul(client).decode("latin-1")
            if address[:3] == b"\0\0\0" and address[3] != 0:
                kind, host = "SOCKS4A", receive_until_nul(client).decode("latin-1")
            else:
                kind, host = "SOCKS4", socket.inet_ntoa(address)
            if self.server.auth:
                client.sendall(b"\0\x5b" + bytes(6))
                return
            self.socks_log(kind, host, port, user)
            upstream = socket.create_connection(split_host_port("%s:%d" % (host, port), port))
            client.sendall(b"\0\x5a" + bytes(6))
        else:
            _, count = receive_exactly(client, 2)
            methods = receive_exactly(client, count)
            user = ""
            if self.server.auth:
                if 2 not in methods:
                    client.sendall(b"\x05\xff")
                    return
                client.sendall(b"\x05\x02")
                _, length = receive_exactly(client, 2)
                user = receive_exactly(client, length).decode("latin-1")
                length = receive_exactly(client, 1)[0]
                password = receive_exactly(client, length).decode("latin-1")
                if "%s:%s" % (user, password) != self.server.auth:
                    client.sendall(b"\x01\x01")
                    return
                client.sendall(b"\x01\x00")
            else:
                client.sendall(b"\x05\x00")
            _, command, _, kind = receive_exactly(client, 4)
            if kind == 1:
                host = socket.inet_ntoa(receive_exactly(client, 4))
            elif kind == 3:
                host = receive_exactly(client, receive_exactly(client, 1)[0]).decode("latin-1")
            else:
                host = "[%s]" % socket.inet_ntop(socket.AF_INET6, receive_exactly(client, 16))
            port = struct.unpack("!H", receive_exactly(client, 2))[0]
            self.socks_log("SOCKS5", host, port, user)
            upstream = socket.create_connection(split_host_port("%s:%d" % (host, port), port))
            client.sendall(b"\x05\x00\x00\x01" + bytes(6))
        relay(client, upstream)
        upstream.close()

    def socks_log(self, kind, host, port, user):
        head = "%s %s:%d\r\n" % (kind, host, port)
        if user:
            head += "User: %s\r\n" % user
        log_head(self.server, (head + "\r\n").encode("latin-1"))

    def authorized(self, headers):
        expected = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
        return any(h.lower().startswith("proxy-authorization:") and h.split(":", 1)[1].strip() == expected
                   for h in headers)

    def forward(self, client, method, target, headers, pending):
        rest = target.split("://", 1)[1]
        slash = rest.find("/")
        authority, path = (rest, "/") if slash < 0 else (rest[:slash], rest[slash:])
        # "Expect: 100-continue" is answered here: the whole body is read before going on.
        if (header_value(headers, "Expect") or "").lower() == "100-continue":
            client.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        body = read_body(Buffered(client, pending), headers)
        upstream = socket.create_connection(split_host_port(authority, 80))
        kept = [h for h in headers if not h.lower().startswith(("proxy-", "connection:", "expect:"))]
        request = "%s %s HTTP/1.1\r\n%s\r\nConnection: close\r\n\r\n" % (method, path, "\r\n".join(kept))
        upstream.sendall(request.encode("latin-1") + body)
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            client.sendall(data)
        upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--auth")
    args = parser.parse_args()
    serve(Handler, args.log, auth=args.auth)


if __name__ == "__main__":
    main()
