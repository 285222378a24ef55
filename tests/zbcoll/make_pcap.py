#!/usr/bin/env python3
"""Writes a reproducible pcap of realistic traffic for the collector tests.

TCP sessions with a three-way handshake, data, and a FIN or RST close; DNS
queries and answers over UDP; ICMP and ICMPv6 echo; IPv4 and IPv6. Every
session uses its own address/port pair, so each becomes its own flow in an
exporter (one per direction). Packet times advance from a fixed start, so
the same arguments always give the same file.

usage: make_pcap.py OUTPUT [SESSIONS] [SEED]
"""
import random
import sys

from scapy.all import DNS, DNSQR, DNSRR, ICMP, IP, TCP, UDP, Ether, IPv6, ICMPv6EchoReply, ICMPv6EchoRequest, Raw
from scapy.utils import PcapWriter

START = 1_700_000_000.0  # 2023-11-14 22:13:20 UTC
ETH = Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02")


def v4(rng):
    return f"10.{rng.randrange(256)}.{rng.randrange(256)}.{rng.randrange(1, 255)}"


def v6(rng):
    return "2001:db8:%x:%x::%x" % (rng.randrange(65536), rng.randrange(65536), rng.randrange(1, 65536))


def tcp_session(rng, ip, src, dst, t):
    sport, dport = rng.randrange(1024, 65535), rng.choice([22, 80, 443, 8080, 25])
    seq, ack = rng.randrange(2**32), rng.randrange(2**32)
    out = []

    def pkt(a, b, sp, dp, flags, s, k, payload=b""):
        return ETH / ip(src=a, dst=b) / TCP(sport=sp, dport=dp, flags=flags, seq=s, ack=k) / Raw(payload)

    out.append(pkt(src, dst, sport, dport, "S", seq, 0))
    out.append(pkt(dst, src, dport, sport, "SA", ack, seq + 1))
    out.append(pkt(src, dst, sport, dport, "A", seq + 1, ack + 1))
    for _ in range(rng.randrange(0, 6)):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 1200)))
        out.append(pkt(src, dst, sport, dport, "PA", seq + 1, ack + 1, data))
        out.append(pkt(dst, src, dport, sport, "A", ack + 1, seq + 1 + len(data)))
    if rng.random() < 0.15:
        out.append(pkt(src, dst, sport, dport, "R", seq + 1, 0))
    else:
        out.append(pkt(src, dst, sport, dport, "FA", seq + 1, ack + 1))
        out.append(pkt(dst, src, dport, sport, "FA", ack + 1, seq + 2))
        out.append(pkt(src, dst, sport, dport, "A", seq + 2, ack + 2))
    return out


def dns_exchange(rng, ip, src, dst, t):
    sport, qid = rng.randrange(1024, 65535), rng.randrange(65536)
    name = "host%d.example.org" % rng.randrange(100000)
    query = ETH / ip(src=src, dst=dst) / UDP(sport=sport, dport=53) / DNS(id=qid, rd=1, qd=DNSQR(qname=name))
    answer = ETH / ip(src=dst, dst=src) / UDP(sport=53, dport=sport) / DNS(
        id=qid, qr=1, aa=1, qd=DNSQR(qname=name), an=DNSRR(rrname=name, rdata="192.0.2.%d" % rng.randrange(256)))
    return [query, answer]


def echo(rng, v6flag, src, dst, t):
    ident = rng.randrange(65536)
    out = []
    for n in range(rng.randrange(1, 4)):
        if v6flag:
            out.append(ETH / IPv6(src=src, dst=dst) / ICMPv6EchoRequest(id=ident, seq=n))
            out.append(ETH / IPv6(src=dst, dst=src) / ICMPv6EchoReply(id=ident, seq=n))
        else:
            out.append(ETH / IP(src=src, dst=dst) / ICMP(type=8, id=ident, seq=n))
            out.append(ETH / IP(src=dst, dst=src) / ICMP(type=0, id=ident, seq=n))
    return out


def main():
    output = sys.argv[1]
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 16)
    writer = PcapWriter(output, linktype=1, sync=False)
    t = START
    for _ in range(sessions):
        use_v6 = rng.random() < 0.25
        ip, addr = (IPv6, v6) if use_v6 else (IP, v4)
        src, dst = addr(rng), addr(rng)
        kind = rng.random()
        if kind < 0.6:
            packets = tcp_session(rng, ip, src, dst, t)
        elif kind < 0.85:
            packets = dns_exchange(rng, ip, src, dst, t)
        else:
            packets = echo(rng, use_v6, src, dst, t)
        for p in packets:
            t += rng.uniform(0.0001, 0.05)
            p.time = t
            writer.write(p)
    writer.close()


if __name__ == "__main__":
    main()
