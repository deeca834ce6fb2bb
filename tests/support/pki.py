#!/usr/bin/python3
"""Test PKI maker: a trusted root, intermediates and leaves for loopback servers, with
OCSP / CRL / caIssuers locations, written as PEM/DER files into one directory.

Library use:
    from pki import Pki
    p = Pki(base_url="http://127.0.0.1:8123")
    p.add_ca("other-intermediate", revoked=True)
    p.add_leaf("server", ips=["127.0.0.1"], ocsp=True, crl=True, issuers=True)
    p.write("/tmp/pki")

CLI:
    pki.py DIR --base-url URL [--name-prefix TEXT] [--ca ITEM]... [--leaf ITEM]...

    URL is where the responder (ocsp_responder.py --dir DIR) listens. TEXT goes before every
    common name, so that two PKIs trusted at once do not share names. Location options in an
    ITEM take an absolute URL or a path starting with '/' that is joined to URL.

    --ca ITEM    extra CA: NAME[,issuer=CA][,revoked][,forever][,ocsp[=URL]][,crl[=URL]][,issuers[=URL]]
                 (without any location option it gets ocsp, crl and issuers)
    --leaf ITEM  leaf:  NAME[,dns=NAME]...[,ip=ADDR]...[,issuer=CA][,ocsp[=URL]][,crl[=URL]]
                        [,issuers[=URL]][,expired][,selfsigned][,untrusted][,revoked][,unknown]
                        [,ocsp-revoked][,forever]
                 dns defaults to NAME.localhost; issuer defaults to "intermediate";
                 untrusted = issued by "rogue-root", which is not in root.pem;
                 unknown = the responder answers "unknown" for it;
                 ocsp-revoked = revoked for the responder, but not listed in the CRL;
                 forever = valid until 9999-12-31 23:59:59, the latest time a certificate can state.

Always made: "root" (trusted), "intermediate" (issued by root, with ocsp, crl, issuers),
"rogue-root" (untrusted). Default locations: OCSP at URL/ocsp, the CRL of CA X at
URL/crl/X.crl, the certificate of CA X at URL/ca/X.der.

Files in DIR:
    root.pem            the trust file (the trusted root only)
    NAME.pem, NAME.key  certificate and key (PEM) of every CA and leaf
    NAME.der            the certificate in DER (what caIssuers locations serve)
    NAME.chain.pem      leaf + its intermediates (what a TLS server sends)
    CA.crl              DER CRL of each CA, listing its revoked certificates
    CA.stale.crl        the same CRL with its next update in the past
    CA.badsig.crl       the same CRL signed by an unrelated key
    CA.forever.crl      the same CRL with its next update at 9999-12-31 23:59:59
    CA.responder.pem/.key          delegated OCSP signer (OCSPSigning EKU) of each CA
    CA.responder-noeku.pem/.key    the same without the EKU (must not be accepted)
    ocsp.json           the responder's database: per CA its issued serials and states
"""

import argparse
import datetime
import ipaddress
import json
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def _name(common_name, prefix=""):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, prefix + common_name),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "eplist test PKI")])


# The latest time a certificate, a CRL or an OCSP answer can state.
FOREVER = datetime.datetime(9999, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)


def _new_key():
    return ec.generate_private_key(ec.SECP256R1())


class _Entity:
    def __init__(self, name, key, cert, issuer, is_ca):
        self.name = name
        self.key = key
        self.cert = cert
        self.issuer = issuer  # _Entity, or None for self-signed
        self.is_ca = is_ca
        self.revoked = False
        self.ocsp_revoked = False
        self.unknown = False


class Pki:
    def __init__(self, base_url, name_prefix=""):
        self.base_url = base_url.rstrip("/")
        self.name_prefix = name_prefix
        self.entities = {}
        self.order = []
        self._make("root", None, is_ca=True)
        self._make("rogue-root", None, is_ca=True)
        self.add_ca("intermediate")

    def url(self, value, default_path):
        """value: True for the default path, a path starting with '/', or an absolute URL."""
        if value is True:
            value = default_path
        if value.startswith("/"):
            return self.base_url + value
        return value

    def add_ca(self, name, issuer="root", revoked=False, ocsp=None, crl=None, issuers=None, forever=False):
        if ocsp is None and crl is None and issuers is None:
            ocsp = crl = issuers = True
        entity = self._make(name, self.entities[issuer], is_ca=True, ocsp=ocsp, crl=crl, issuers=issuers,
                            forever=forever)
        entity.revoked = revoked
        return entity

    def add_leaf(self, name, issuer="intermediate", dns=None, ips=(), ocsp=None, crl=None, issuers=None,
                 expired=False, self_signed=False, untrusted=False, revoked=False, unknown=False,
                 ocsp_revoked=False, forever=False):
        if dns is None:
            dns = [name + ".localhost"]
        if untrusted:
            issuer = "rogue-root"
        entity = self._make(name, None if self_signed else self.entities[issuer], is_ca=False,
                            dns=dns, ips=ips, ocsp=ocsp, crl=crl, issuers=issuers, expired=expired,
                            forever=forever)
        entity.revoked = revoked
        entity.ocsp_revoked = ocsp_revoked
        entity.unknown = unknown
        return entity

    def _make(self, name, issuer, is_ca, dns=(), ips=(), ocsp=None, crl=None, issuers=None, expired=False,
              forever=False):
        if name in self.entities:
            raise ValueError("duplicate name: " + name)
        key = _new_key()
        now = _now()
        not_before, not_after = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)
        if expired:
            not_before, not_after = now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)
        if forever:
            not_after = FOREVER
        signer_key = issuer.key if issuer else key
        issuer_name = issuer.cert.subject if issuer else _name(name, self.name_prefix)
        builder = (x509.CertificateBuilder()
                   .subject_name(_name(name, self.name_prefix))
                   .issuer_name(issuer_name)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(not_before)
                   .not_valid_after(not_after)
                   .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False))
        if issuer:
            builder = builder.add_extension(
                x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer.key.public_key()), critical=False)
        if is_ca:
            builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            builder = builder.add_extension(
                x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                              data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
                              encipher_only=False, decipher_only=False), critical=True)
        else:
            builder = builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                                            critical=False)
            names = [x509.DNSName(d) for d in dns] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
            if names:
                builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
        if issuer:
            access = []
            if ocsp:
                access.append(x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.OCSP,
                                                     x509.UniformResourceIdentifier(self.url(ocsp, "/ocsp"))))
            if issuers:
                access.append(x509.AccessDescription(
                    x509.oid.AuthorityInformationAccessOID.CA_ISSUERS,
                    x509.UniformResourceIdentifier(self.url(issuers, "/ca/%s.der" % issuer.name))))
            if access:
                builder = builder.add_extension(x509.AuthorityInformationAccess(access), critical=False)
            if crl:
                point = x509.DistributionPoint(
                    full_name=[x509.UniformResourceIdentifier(self.url(crl, "/crl/%s.crl" % issuer.name))],
                    relative_name=None, reasons=None, crl_issuer=None)
                builder = builder.add_extension(x509.CRLDistributionPoints([point]), critical=False)
        cert = builder.sign(signer_key, hashes.SHA256())
        entity = _Entity(name, key, cert, issuer, is_ca)
        self.entities[name] = entity
        self.order.append(name)
        return entity

    def _responder(self, ca, with_eku):
        key = _new_key()
        now = _now()
        builder = (x509.CertificateBuilder()
                   .subject_name(_name(ca.name + " OCSP responder", self.name_prefix))
                   .issuer_name(ca.cert.subject)
                   .public_key(key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1))
                   .not_valid_after(now + datetime.timedelta(days=30))
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
        if with_eku:
            builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.OCSP_SIGNING]),
                                            critical=False)
        return key, builder.sign(ca.key, hashes.SHA256())

    def _crl(self, ca, signing_key, this_update, next_update):
        builder = (x509.CertificateRevocationListBuilder()
                   .issuer_name(ca.cert.subject)
                   .last_update(this_update)
                   .next_update(next_update)
                   .add_extension(x509.CRLNumber(1), critical=False))
        for entity in self.entities.values():
            if entity.issuer is ca and entity.revoked:
                builder = builder.add_revoked_certificate(
                    x509.RevokedCertificateBuilder()
                    .serial_number(entity.cert.serial_number)
                    .revocation_date(this_update)
                    .build())
        return builder.sign(signing_key, hashes.SHA256()).public_bytes(serialization.Encoding.DER)

    def chain(self, name):
        """The certificates a server with leaf `name` sends: the leaf and its intermediates."""
        entity, certs = self.entities[name], []
        while entity is not None and (entity.issuer is not None or not certs):
            certs.append(entity.cert)
            entity = entity.issuer
        return certs

    def write(self, directory):
        os.makedirs(directory, exist_ok=True)

        def put(file_name, data):
            path = os.path.join(directory, file_name)
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.replace(path + ".tmp", path)

        def pem(cert):
            return cert.public_bytes(serialization.Encoding.PEM)

        def key_pem(key):
            return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                     serialization.NoEncryption())

        database = {"issuers": []}
        now = _now()
        for name in self.order:
            entity = self.entities[name]
            put(name + ".pem", pem(entity.cert))
            put(name + ".key", key_pem(entity.key))
            put(name + ".der", entity.cert.public_bytes(serialization.Encoding.DER))
            put(name + ".chain.pem", b"".join(pem(c) for c in self.chain(name)))
            if not entity.is_ca:
                continue
            hour, day = datetime.timedelta(hours=1), datetime.timedelta(days=1)
            put(name + ".crl", self._crl(entity, entity.key, now - hour, now + day))
            put(name + ".stale.crl", self._crl(entity, entity.key, now - 3 * day, now - day))
            put(name + ".badsig.crl", self._crl(entity, _new_key(), now - hour, now + day))
            put(name + ".forever.crl", self._crl(entity, entity.key, now - hour, FOREVER))
            record = {"name": name, "cert": name + ".pem", "key": name + ".key", "issued": []}
            for suffix, with_eku in (("responder", True), ("responder-noeku", False)):
                key, cert = self._responder(entity, with_eku)
                put("%s.%s.pem" % (name, suffix), pem(cert))
                put("%s.%s.key" % (name, suffix), key_pem(key))
                record[suffix] = [name + "." + suffix + ".pem", name + "." + suffix + ".key"]
            for other in self.order:
                child = self.entities[other]
                if child.issuer is entity:
                    state = "revoked" if child.revoked or child.ocsp_revoked else "unknown" if child.unknown else "good"
                    record["issued"].append({"cert": other + ".pem", "state": state})
            database["issuers"].append(record)
        put("root.pem", pem(self.entities["root"].cert))
        put("ocsp.json", json.dumps(database, indent=1).encode())


def _parse_item(item, flags, lists, values):
    parts = item.split(",")
    options = {}
    for part in parts[1:]:
        key, has_value, value = part.partition("=")
        if key in lists:
            options.setdefault(key + "s", []).append(value)
        elif key in flags and not has_value:
            options[{"selfsigned": "self_signed", "ocsp-revoked": "ocsp_revoked"}.get(key, key)] = True
        elif key in values:
            options[key] = value if has_value else True
        else:
            raise SystemExit("unknown option in %r: %s" % (item, part))
    return parts[0], options


def main(argv):
    parser = argparse.ArgumentParser(description="Makes a test PKI (see the module docstring).")
    parser.add_argument("directory")
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--name-prefix", default="")
    parser.add_argument("--ca", action="append", default=[])
    parser.add_argument("--leaf", action="append", default=[])
    args = parser.parse_args(argv)
    pki = Pki(args.base_url, args.name_prefix)
    for item in args.ca:
        name, options = _parse_item(item, {"revoked", "forever"}, set(), {"issuer", "ocsp", "crl", "issuers"})
        pki.add_ca(name, **options)
    for item in args.leaf:
        name, options = _parse_item(item, {"expired", "selfsigned", "untrusted", "revoked", "unknown", "ocsp-revoked",
                                           "forever"},
                                    {"dns", "ip"}, {"issuer", "ocsp", "crl", "issuers"})
        if "dnss" in options:
            options["dns"] = options.pop("dnss")
        pki.add_leaf(name, **options)
    pki.write(args.directory)


if __name__ == "__main__":
    main(sys.argv[1:])
