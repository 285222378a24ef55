#!/usr/bin/python3
"""Records real TLS ClientHellos and ServerHellos made by OpenSSL.

Each client is `openssl s_client` configured with a server name (or none),
ALPN protocols, protocol versions, cipher suites, groups and signature
algorithms; a loopback listener here catches the first record it sends. Each
server is `openssl s_server` with one cipher suite; it is sent one of the
recorded ClientHellos and its first record is caught.

Writes <name>.bin (the record bytes) for each hello and hellos.txt, one line
per hello with what it was configured to carry and its JA4 and JA3 computed
here with Python's own hashlib from a parser of this script's own, so that the
tests compare the C decoder against something made independently of it.

Run with Debian's python (/usr/bin/python3) from any directory:
    /usr/bin/python3 tests/ssl/data/make_hellos.py
"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# IANA registry values of the names used in the configurations below.
CIPHERS = {
    "TLS_AES_128_GCM_SHA256": 0x1301,
    "TLS_AES_256_GCM_SHA384": 0x1302,
    "TLS_CHACHA20_POLY1305_SHA256": 0x1303,
    "ECDHE-ECDSA-AES128-GCM-SHA256": 0xC02B,
    "ECDHE-ECDSA-AES256-GCM-SHA384": 0xC02C,
    "ECDHE-RSA-AES128-GCM-SHA256": 0xC02F,
    "ECDHE-RSA-AES256-GCM-SHA384": 0xC030,
    "ECDHE-ECDSA-CHACHA20-POLY1305": 0xCCA9,
    "ECDHE-ECDSA-AES128-SHA": 0xC009,
    "ECDHE-RSA-AES128-SHA": 0xC013,
    "AES128-SHA": 0x002F,
}
# OpenSSL appends the empty renegotiation-info SCSV (RFC 5746) to every
# initial ClientHello, even one that offers TLS 1.3 only.
RENEGOTIATION_SCSV = 0x00FF
GROUPS = {"X25519": 0x001D, "P-256": 0x0017, "P-384": 0x0018, "P-521": 0x0019, "X448": 0x001E,
          "ffdhe2048": 0x0100}
SIGALGS = {
    "ecdsa_secp256r1_sha256": 0x0403,
    "ecdsa_secp384r1_sha384": 0x0503,
    "rsa_pss_rsae_sha256": 0x0804,
    "rsa_pss_rsae_sha384": 0x0805,
    "rsa_pkcs1_sha256": 0x0401,
    "rsa_pkcs1_sha1": 0x0201,
    "ecdsa_sha1": 0x0203,
    "ed25519": 0x0807,
}

LONG_NAME = ".".join(["a" * 63, "b" * 63, "c" * 63, "d" * 61]) + ".x"  # 255 bytes

# name, versions (s_client flags), server name, ALPN list, TLS 1.3 suites,
# TLS 1.2 suites, groups, signature algorithms
CLIENTS = [
    ("client_tls13_sni_h2", ["-tls1_3"], "www.example.com", ["h2", "http/1.1"],
     ["TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"], [], ["X25519", "P-256"],
     ["ecdsa_secp256r1_sha256", "rsa_pss_rsae_sha256", "ed25519"]),
    ("client_tls13_nosni_http11", ["-tls1_3"], None, ["http/1.1"],
     ["TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256"], [], ["P-384", "X25519", "P-256"],
     ["rsa_pss_rsae_sha384", "ecdsa_secp384r1_sha384"]),
    ("client_tls12_sni_http11", ["-tls1_2"], "api.example.org", ["http/1.1"], [],
     ["ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "AES128-SHA"], ["P-256", "P-384"],
     ["ecdsa_secp256r1_sha256", "rsa_pkcs1_sha256"]),
    ("client_tls12_nosni_noalpn", ["-tls1_2"], None, None, [],
     ["ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384"], ["X25519"],
     ["rsa_pss_rsae_sha256", "rsa_pkcs1_sha256"]),
    ("client_tls12_13_sni_h2", [], "mail.example.net", ["h2"],
     ["TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"],
     ["ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES128-GCM-SHA256"], ["X25519", "P-256", "P-384", "P-521"],
     ["ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384", "rsa_pss_rsae_sha256", "rsa_pkcs1_sha256"]),
    ("client_tls10_sni", ["-tls1"], "legacy.example.com", None, [], ["ECDHE-ECDSA-AES128-SHA", "AES128-SHA"],
     ["P-256"], None),
    ("client_tls13_longsni_h2", ["-tls1_3"], LONG_NAME, ["h2"], ["TLS_AES_128_GCM_SHA256"], [], ["X25519"],
     ["ed25519", "ecdsa_secp256r1_sha256"]),
]

# name, client fixture to send, s_server flags, chosen suite, ALPN offered
SERVERS = [
    ("server_tls13_h2", "client_tls12_13_sni_h2", ["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"],
     "TLS_AES_256_GCM_SHA384", "h2"),
    ("server_tls12_http11", "client_tls12_sni_http11", ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"],
     "ECDHE-ECDSA-AES128-GCM-SHA256", "http/1.1"),
    ("server_tls12_noalpn", "client_tls12_13_sni_h2", ["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"],
     "ECDHE-ECDSA-AES256-GCM-SHA384", None),
    # The client's key share is X25519 only; a server that accepts P-256 only
    # answers with a HelloRetryRequest, which is a ServerHello on the wire.
    ("server_tls13_hrr", "client_tls13_sni_h2", ["-tls1_3", "-groups", "P-256",
                                                  "-ciphersuites", "TLS_AES_128_GCM_SHA256"],
     "TLS_AES_128_GCM_SHA256", None),
]


def is_grease(value):
    return (value & 0x0F0F) == 0x0A0A and (value & 0xFF) >> 4 == value >> 12


def read_record(sock, timeout=10.0):
    """Reads one whole TLS record from the socket."""
    sock.settimeout(timeout)
    data = b""
    while len(data) < 5 or len(data) < 5 + struct.unpack(">H", data[3:5])[0]:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    if len(data) < 5:
        raise RuntimeError("no TLS record received")
    return data[:5 + struct.unpack(">H", data[3:5])[0]]


def capture_client(flags):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] + flags,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        listener.settimeout(10)
        conn, _ = listener.accept()
        with conn:
            return read_record(conn)
    finally:
        proc.kill()
        proc.wait()
        listener.close()


def capture_server(flags, hello, workdir):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    proc = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-naccept", "1",
                             "-cert", os.path.join(workdir, "cert.pem"), "-key", os.path.join(workdir, "key.pem")]
                            # s_server stops at the end of its input, so it gets a pipe
                            # that stays open until it is killed.
                            + flags, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                sock = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise RuntimeError("s_server did not start")
        with sock:
            sock.sendall(hello)
            return read_record(sock)
    finally:
        proc.kill()
        proc.wait()


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short hello")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def list16(self, length):
        return [struct.unpack(">H", self.take(2))[0] for _ in range(length // 2)]


def parse_hello(record):
    """An independent, strict parser: returns a dict of the hello's fields."""
    r = Reader(record)
    assert r.u8() == 22
    out = {"record_version": r.u16()}
    r.u16()
    out["type"] = r.u8()
    r.take(3)
    out["hello_version"] = r.u16()
    r.take(32)
    r.take(r.u8())
    if out["type"] == 1:
        out["ciphers"] = r.list16(r.u16())
        r.take(r.u8())
    else:
        out["ciphers"] = [r.u16()]
        r.u8()
    out.update(extensions=[], groups=[], formats=[], sigalgs=[], sni="", alpn="")
    end = r.pos + r.u16()
    while r.pos < end:
        ext_type, body = r.u16(), None
        body = Reader(r.take(r.u16()))
        out["extensions"].append(ext_type)
        if out["type"] != 1:
            continue
        if ext_type == 0:
            body.u16(), body.u8()
            out["sni"] = body.take(body.u16()).decode()
        elif ext_type == 10:
            out["groups"] = body.list16(body.u16())
        elif ext_type == 11:
            out["formats"] = list(body.take(body.u8()))
        elif ext_type == 13:
            out["sigalgs"] = body.list16(body.u16())
        elif ext_type == 16:
            body.u16()
            out["alpn"] = body.take(body.u8()).decode()
    return out


def ja4(hello):
    """JA4 as this toolkit defines it: TCP, version from the hello's own field."""
    chars = {0x0300: "s3", 0x0301: "10", 0x0302: "11", 0x0303: "12", 0x0304: "13"}[hello["hello_version"]]
    ciphers = [c for c in hello["ciphers"] if not is_grease(c)]
    extensions = [e for e in hello["extensions"] if not is_grease(e)]
    alpn = hello["alpn"]
    head = "t%s%s%02d%02d%s" % (chars, "d" if hello["sni"] else "i", len(ciphers), len(extensions),
                                alpn[0] + alpn[-1] if alpn else "00")
    cipher_text = ",".join("%04x" % c for c in sorted(ciphers))
    ext_text = ",".join("%04x" % e for e in sorted(e for e in extensions if e not in (0, 16)))
    if hello["sigalgs"]:
        ext_text += "_" + ",".join("%04x" % s for s in hello["sigalgs"])
    digest = lambda text: hashlib.sha256(text.encode()).hexdigest()[:12]
    return "%s_%s_%s" % (head, digest(cipher_text), digest(ext_text))


def ja3(hello):
    join = lambda values: "-".join(str(v) for v in values if not is_grease(v))
    text = "%d,%s,%s,%s,%s" % (hello["hello_version"], join(hello["ciphers"]), join(hello["extensions"]),
                               join(hello["groups"]), join(hello["formats"]))
    return hashlib.md5(text.encode()).hexdigest()


def hexlist(values):
    return ",".join("%04x" % v for v in values) if values else "-"


def client_flags(versions, sni, alpn, suites13, suites12, groups, sigalgs):
    flags = list(versions)
    flags += ["-servername", sni] if sni else ["-noservername"]
    if alpn:
        flags += ["-alpn", ",".join(alpn)]
    # An empty TLS 1.3 list is fine for TLS 1.2-only clients; TLS 1.0 needs
    # security level 0 in OpenSSL 3.
    flags += ["-ciphersuites", ":".join(suites13)]
    level = "@SECLEVEL=0" if "-tls1" in versions else ""
    flags += ["-cipher", (":".join(suites12) or "ECDHE-RSA-AES128-GCM-SHA256") + level]
    flags += ["-groups", ":".join(groups)]
    if sigalgs:
        flags += ["-sigalgs", ":".join(sigalgs)]
    return flags


def main():
    lines = ["# Made by make_hellos.py with %s. One hello per line:" % subprocess.run(
        ["openssl", "version"], capture_output=True, text=True).stdout.strip(),
             "# name type record_version hello_version sni alpn ciphers extensions groups point_formats "
             "signatures ja4 ja3 (lists in hex, '-' for empty or none)"]
    records = {}
    for name, versions, sni, alpn, suites13, suites12, groups, sigalgs in CLIENTS:
        record = capture_client(client_flags(versions, sni, alpn, suites13, suites12, groups, sigalgs))
        hello = parse_hello(record)
        # What OpenSSL sent must be what it was told to send.
        offers13 = "-tls1_2" not in versions and "-tls1" not in versions
        offers12 = "-tls1_3" not in versions
        expected_ciphers = [CIPHERS[c] for c in suites13 if offers13]
        expected_ciphers += [CIPHERS[c] for c in suites12 if offers12] + [RENEGOTIATION_SCSV]
        assert hello["type"] == 1, name
        assert hello["ciphers"] == expected_ciphers, (name, [hex(c) for c in hello["ciphers"]])
        assert hello["sni"] == (sni or ""), name
        assert hello["alpn"] == (alpn[0] if alpn else ""), name
        assert hello["groups"] == [GROUPS[g] for g in groups], name
        if sigalgs:
            assert hello["sigalgs"] == [SIGALGS[s] for s in sigalgs], name
        records[name] = record
        with open(os.path.join(HERE, name + ".bin"), "wb") as out:
            out.write(record)
        lines.append(" ".join([name, "1", "0x%04x" % hello["record_version"], "0x%04x" % hello["hello_version"],
                               sni or "-", alpn[0] if alpn else "-", hexlist(expected_ciphers),
                               hexlist(hello["extensions"]), hexlist([GROUPS[g] for g in groups]),
                               hexlist(hello["formats"]), hexlist(hello["sigalgs"]), ja4(hello), ja3(hello)]))

    with tempfile.TemporaryDirectory() as workdir:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-keyout", os.path.join(workdir, "key.pem"), "-out", os.path.join(workdir, "cert.pem"),
                        "-days", "1", "-nodes", "-subj", "/CN=www.example.com"], check=True,
                       capture_output=True)
        for name, client, flags, suite, alpn in SERVERS:
            if alpn:
                flags = flags + ["-alpn", alpn]
            record = capture_server(flags, records[client], workdir)
            hello = parse_hello(record)
            assert hello["type"] == 2, name
            assert hello["ciphers"] == [CIPHERS[suite]], (name, hello["ciphers"])
            # TLS 1.3 moves the ALPN answer into the encrypted extensions and
            # names the version in supported_versions (43).
            tls13 = "-tls1_3" in flags
            assert (16 in hello["extensions"]) == (bool(alpn) and not tls13), name
            assert (43 in hello["extensions"]) == tls13, name
            with open(os.path.join(HERE, name + ".bin"), "wb") as out:
                out.write(record)
            lines.append(" ".join([name, "2", "0x%04x" % hello["record_version"], "0x%04x" % hello["hello_version"],
                                   "-", "-", hexlist([CIPHERS[suite]]), hexlist(hello["extensions"]),
                                   "-", "-", "-", "-", "-"]))

    with open(os.path.join(HERE, "hellos.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    print("wrote %d hellos to %s" % (len(lines) - 2, HERE))


if __name__ == "__main__":
    sys.exit(main())
