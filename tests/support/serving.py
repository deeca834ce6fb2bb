"""What the loopback test servers share: reading request heads and bodies, logging heads,
leaving with the test that started them, and serving on 127.0.0.1 at a port the OS picks."""
import os
import socketserver
import sys
import threading
import time

MAX_HEAD = 1 << 20


def read_head(sock, buffered):
    """The next request head (through the blank line) and the bytes read after it;
    (None, b"") when the peer closes first or the head grows too large."""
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


class Buffered:
    """A socket read by lines and by counts, starting with bytes already received."""

    def __init__(self, sock, pending):
        self.sock = sock
        self.data = pending

    def _more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ValueError("connection closed inside a request body")
        self.data += chunk

    def exactly(self, n):
        while len(self.data) < n:
            self._more()
        out, self.data = self.data[:n], self.data[n:]
        return out

    def line(self):
        while b"\r\n" not in self.data:
            if len(self.data) > MAX_HEAD:
                raise ValueError("line too long in a request body")
            self._more()
        end = self.data.index(b"\r\n") + 2
        out, self.data = self.data[:end], self.data[end:]
        return out


def header_value(headers, name):
    prefix = name.lower() + ":"
    for h in headers:
        if h.lower().startswith(prefix):
            return h.split(":", 1)[1].strip()
    return None


def read_body(stream, headers):
    """The request body as it was sent, chunk framing and trailers included."""
    encoding = header_value(headers, "Transfer-Encoding")
    if encoding is not None and encoding.lower().endswith("chunked"):
        body = b""
        while True:
            size_line = stream.line()
            body += size_line
            size = int(size_line.split(b";", 1)[0].strip(), 16)
            if size == 0:
                break
            body += stream.exactly(size + 2)  # the data and its CRLF
        while True:  # trailers, then the empty line
            line = stream.line()
            body += line
            if line == b"\r\n":
                return body
    length = header_value(headers, "Content-Length")
    return stream.exactly(int(length)) if length else b""


def log_head(server, head):
    with server.log_lock, open(server.log_path, "ab") as log:
        log.write(head)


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


def serve(handler, log_path, **settings):
    """Serves `handler` until killed: announces the port on the first line of stdout once the
    log exists. `settings` become attributes of the server, for the handler to read."""
    exit_with_parent()
    server = Server(("127.0.0.1", 0), handler)
    server.log_path = log_path
    server.log_lock = threading.Lock()
    for name, value in settings.items():
        setattr(server, name, value)
    open(log_path, "ab").close()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()
