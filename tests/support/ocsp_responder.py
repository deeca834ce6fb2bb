#!/usr/bin/python3
"""OCSP responder and CRL / certificate file server for a test PKI made by pki.py.

    ocsp_responder.py --dir DIR [--port 0] [--delay-ms N]

Binds 127.0.0.1 (port 0 lets the OS choose) and prints the port on the first line of
stdout. The PKI may be written into DIR after the start: ocsp.json is re-read when it changes.
With --delay-ms every answer (OCSP, CRL, certificate; not /count) waits N ms first, as a
responder far away on the network would.

    POST /ocsp           answer signed by the certificate's issuer: good / revoked / unknown as
                         in ocsp.json; unauthorized for serials the issuer did not issue
    POST /ocsp/MODE      misbehaving answers, each claiming "good":
                           badsig     a signature that does not verify
                           stale      next update in the past
                           wrongcert  about another certificate of the same issuer
                           wrongsigner  signed by the issuer's own issuer, which may not speak for it
                           badnonce   a nonce that differs from the request's
                           garbage    bytes that are no OCSP response
                           error      HTTP 500
                         and well-behaved ones:
                           delegated        signed by the issuer's delegated responder
                           delegated-noeku  signed by a responder certificate lacking the EKU
                           nonext           no next update
                           forever          next update at 9999-12-31 23:59:59
                           older            this update two hours back (others: five minutes)
                           good             "good" whatever the state, as an answer given before
                                            a revocation would be
    GET /crl/FILE, /ca/FILE   the file DIR/FILE (404 when missing)
    GET /count[?prefix=P]     number of OCSP / CRL / certificate requests so far (those whose
                              path starts with P), as decimal text
"""

import argparse
import datetime
import hashlib
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509 import ocsp


class Database:
    """ocsp.json and the files it names, reloaded when ocsp.json changes."""

    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.stamp = None
        self.issuers = []

    def _load_cert(self, name):
        with open(os.path.join(self.directory, name), "rb") as f:
            return x509.load_pem_x509_certificate(f.read())

    def _load_key(self, name):
        with open(os.path.join(self.directory, name), "rb") as f:
            return serialization.load_pem_private_key(f.read(), password=None)

    def current(self):
        path = os.path.join(self.directory, "ocsp.json")
        with self.lock:
            try:
                stamp = os.stat(path).st_mtime_ns
            except FileNotFoundError:
                return []
            if stamp != self.stamp:
                with open(path) as f:
                    data = json.load(f)
                issuers = []
                for record in data["issuers"]:
                    issued = {}
                    for entry in record["issued"]:
                        cert = self._load_cert(entry["cert"])
                        issued[cert.serial_number] = (cert, entry["state"])
                    issuers.append({
                        "cert": self._load_cert(record["cert"]),
                        "key": self._load_key(record["key"]),
                        "responder": (self._load_cert(record["responder"][0]),
                                      self._load_key(record["responder"][1])),
                        "responder-noeku": (self._load_cert(record["responder-noeku"][0]),
                                            self._load_key(record["responder-noeku"][1])),
                        "issued": issued,
                    })
                self.issuers, self.stamp = issuers, stamp
            return self.issuers


def _matches(issuer_cert, request):
    algorithm = request.hash_algorithm
    name_hash = hashes.Hash(algorithm)
    name_hash.update(issuer_cert.subject.public_bytes())
    key = issuer_cert.public_key()
    if isinstance(key, ec.EllipticCurvePublicKey):
        key_bytes = key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    else:  # RSA: the subjectPublicKey bits are the PKCS#1 structure
        key_bytes = key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.PKCS1)
    key_hash = hashes.Hash(algorithm)
    key_hash.update(key_bytes)
    return (name_hash.finalize() == request.issuer_name_hash
            and key_hash.finalize() == request.issuer_key_hash)


def answer(database, body, mode):
    """DER OCSP response for the DER request `body`."""
    try:
        request = ocsp.load_der_ocsp_request(body)
    except ValueError:
        return ocsp.OCSPResponseBuilder.build_unsuccessful(
            ocsp.OCSPResponseStatus.MALFORMED_REQUEST).public_bytes(serialization.Encoding.DER)
    issuer = next((i for i in database.current() if _matches(i["cert"], request)), None)
    if issuer is None or request.serial_number not in issuer["issued"]:
        return ocsp.OCSPResponseBuilder.build_unsuccessful(
            ocsp.OCSPResponseStatus.UNAUTHORIZED).public_bytes(serialization.Encoding.DER)
    cert, state = issuer["issued"][request.serial_number]
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    this_update, next_update = now - datetime.timedelta(minutes=5), now + datetime.timedelta(hours=1)
    status = {"good": ocsp.OCSPCertStatus.GOOD, "revoked": ocsp.OCSPCertStatus.REVOKED,
              "unknown": ocsp.OCSPCertStatus.UNKNOWN}[state]
    if mode not in ("", "delegated", "delegated-noeku", "nonext", "forever", "older"):
        status = ocsp.OCSPCertStatus.GOOD
    if mode == "stale":
        this_update, next_update = now - datetime.timedelta(days=3), now - datetime.timedelta(days=1)
    if mode == "nonext":
        next_update = None
    if mode == "older":
        this_update = now - datetime.timedelta(hours=2)
    if mode == "forever":
        next_update = datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)
    if mode == "wrongcert":
        others = [c for serial, (c, _) in issuer["issued"].items() if serial != request.serial_number]
        if not others:
            return ocsp.OCSPResponseBuilder.build_unsuccessful(
                ocsp.OCSPResponseStatus.UNAUTHORIZED).public_bytes(serialization.Encoding.DER)
        cert = others[0]
    revoked = status == ocsp.OCSPCertStatus.REVOKED
    builder = ocsp.OCSPResponseBuilder().add_response(
        cert=cert, issuer=issuer["cert"], algorithm=request.hash_algorithm, cert_status=status,
        this_update=this_update, next_update=next_update,
        revocation_time=this_update if revoked else None, revocation_reason=None)
    for extension in request.extensions:
        if isinstance(extension.value, x509.OCSPNonce):
            nonce = extension.value.nonce
            if mode == "badnonce":
                nonce = bytes(b ^ 0xFF for b in nonce)
            builder = builder.add_extension(x509.OCSPNonce(nonce), critical=False)
    signer_cert, signer_key = issuer["cert"], issuer["key"]
    if mode == "wrongsigner":
        parent = next((i for i in database.current()
                       if i is not issuer and i["cert"].subject == issuer["cert"].issuer), None)
        if parent is None:
            return ocsp.OCSPResponseBuilder.build_unsuccessful(
                ocsp.OCSPResponseStatus.UNAUTHORIZED).public_bytes(serialization.Encoding.DER)
        signer_cert, signer_key = parent["cert"], parent["key"]
    if mode in ("delegated", "delegated-noeku"):
        signer_cert, signer_key = issuer["responder" if mode == "delegated" else "responder-noeku"]
        builder = builder.certificates([signer_cert])
    builder = builder.responder_id(ocsp.OCSPResponderEncoding.HASH, signer_cert)
    data = builder.sign(signer_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
    if mode == "badsig":
        # Without certificates the signature's last byte ends the response: flip it.
        data = data[:-1] + bytes([data[-1] ^ 0x01])
    return data


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body are written apart; Nagle's algorithm would hold the body for a delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _send(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _count(self, path):
        with self.server.count_lock:
            self.server.counts.append(path)
        time.sleep(self.server.delay)

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        self._count(path)
        if path != "/ocsp" and not path.startswith("/ocsp/"):
            return self._send(404, b"")
        mode = path[len("/ocsp/"):] if path.startswith("/ocsp/") else ""
        if mode == "error":
            return self._send(500, b"")
        if mode == "garbage":
            return self._send(200, b"this is no OCSP response", "application/ocsp-response")
        try:
            data = answer(self.server.database, body, mode)
        except Exception as e:  # a test must see the failure, not a hang
            print("ocsp_responder: %r" % (e,), file=sys.stderr)
            return self._send(500, b"")
        self._send(200, data, "application/ocsp-response")

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/count":
            prefix = urllib.parse.parse_qs(parts.query).get("prefix", [""])[0]
            with self.server.count_lock:
                n = sum(1 for p in self.server.counts if p.startswith(prefix))
            return self._send(200, str(n).encode(), "text/plain")
        self._count(parts.path)
        folder, _, name = parts.path.lstrip("/").partition("/")
        if folder not in ("crl", "ca") or not name or "/" in name or name.startswith("."):
            return self._send(404, b"")
        try:
            with open(os.path.join(self.server.database.directory, name), "rb") as f:
                data = f.read()
        except OSError:
            return self._send(404, b"")
        self._send(200, data, "application/pkix-crl" if folder == "crl" else "application/pkix-cert")


def main(argv):
    parser = argparse.ArgumentParser(description="OCSP responder for a test PKI (see the docstring).")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--delay-ms", type=int, default=0)
    args = parser.parse_args(argv)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.database = Database(args.dir)
    server.counts = []
    server.count_lock = threading.Lock()
    server.delay = args.delay_ms / 1000.0
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv[1:])
