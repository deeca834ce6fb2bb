"""What the loopback test servers share: reading request heads, logging them, leaving with
the test that started them, and serving on 127.0.0.1 at a port the OS picks."""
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
