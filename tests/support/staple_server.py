#!/usr/bin/python3
"""openssl s_server on 127.0.0.1, stapling a given OCSP answer, for the stapling tests.

    staple_server.py --cert PEM --key PEM --chain PEM --tls 1.2|1.3 [--status-file DER]

Prints the chosen port on the first line of stdout, then serves until killed: 'GET /'
answers with s_server's status page. Without --status-file it staples nothing.
"""
import argparse
import ctypes
import signal
import subprocess
import sys

from serving import exit_with_parent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--chain", required=True)
    parser.add_argument("--tls", choices=["1.2", "1.3"], required=True)
    parser.add_argument("--status-file")
    args = parser.parse_args()
    command = ["openssl", "s_server", "-accept", "127.0.0.1:0", "-www", "-cert", args.cert, "-key", args.key,
               "-cert_chain", args.chain, "-tls1_2" if args.tls == "1.2" else "-tls1_3"]
    if args.status_file:
        command += ["-status_file", args.status_file]
    # s_server dies with us, however we end (PR_SET_PDEATHSIG).
    server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True,
                              preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGKILL))

    def stop(*_):
        server.kill()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    exit_with_parent()
    for line in server.stdout:  # "ACCEPT 127.0.0.1:PORT" once it listens
        if line.startswith("ACCEPT"):
            sys.stdout.write(line.rsplit(":", 1)[1].strip() + "\n")
            sys.stdout.flush()
            break
    for _ in server.stdout:  # keep draining, or a full pipe would stall it
        pass
    server.wait()


if __name__ == "__main__":
    main()
