#!/usr/bin/env python3
"""Writes a pcap of many short one-way IPv4 flows, fast (no scapy).

Each flow is a TCP connection opened and closed by the client (SYN, data,
FIN) or one to three UDP datagrams, all from the client to the server, and
all its packets come before the next flow starts. So an exporter that cuts
flows by 5-tuple and idle time, whatever its rules, makes exactly one flow of
each: the flow count is known, and tools can be compared on it.

Flows are either small (under 600 bytes) or large (over 1400 bytes), counted
with or without link headers, so a byte threshold of 1000 selects the same
flows in every tool. Packets are captured with a snap length of 54 bytes
(Ethernet, IP and TCP headers; the wire length is kept), as a header probe
captures them, which keeps a million flows in about 300 MB.

usage: make-flow-pcap.py OUTPUT FLOWS [--seed N] [--start EPOCH]
                         [--servers ADDR,ADDR...]

--servers draws the server addresses from the list (the demo uses Tor exit
nodes and public resolvers); by default they are drawn from 198.18.0.0/15.
Same arguments, same file.
"""
import argparse
import random
import struct
import sys

SNAP = 54
ETH = bytes.fromhex("020000000002" "020000000001" "0800")
# (protocol, port, weight): the mix of services the flows go to.
SERVICES = [(6, 443, 40), (6, 80, 15), (17, 443, 10), (17, 53, 15), (6, 22, 5), (6, 25, 5), (6, 8080, 5),
            (17, 123, 5)]


def ipv4_header(total, proto, src, dst, ident):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, ident & 0xFFFF, 0x4000, 64, proto, 0, src, dst)
    words = sum(struct.unpack("!10H", head))
    words = (words & 0xFFFF) + (words >> 16)
    words = (words & 0xFFFF) + (words >> 16)
    return head[:10] + struct.pack("!H", ~words & 0xFFFF) + head[12:]


class Writer:
    def __init__(self, out):
        self.out = out
        self.ident = 0
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, SNAP, 1))

    def packet(self, t_us, src, dst, proto, sport, dport, payload, tcp_flags=0):
        self.ident += 1
        if proto == 6:
            l4 = struct.pack("!HHIIBBHHH", sport, dport, self.ident, 0, 5 << 4, tcp_flags, 65535, 0, 0)
        else:
            l4 = struct.pack("!HHHH", sport, dport, 8 + payload, 0)
        total = 20 + (20 if proto == 6 else 8) + payload
        frame = ETH + ipv4_header(total, proto, src, dst, self.ident) + l4
        wire = 14 + total
        frame = frame[:SNAP] if len(frame) > SNAP else frame
        self.out.write(struct.pack("<IIII", t_us // 1_000_000, t_us % 1_000_000, len(frame), wire) + frame)


def flows(writer, count, rng, start_us, servers):
    choices = [(p, port) for p, port, w in SERVICES for _ in range(w)]
    t = start_us
    for i in range(count):
        # Every flow its own client address and port: 10.x.y.z from the flow number.
        src = bytes((10, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF))  # 10.0.0.0 up
        sport = 1024 + (i * 7919) % 64000
        dst = rng.choice(servers) if servers else bytes((198, 18 + (i & 1), rng.randrange(256), rng.randrange(1, 255)))
        proto, dport = rng.choice(choices)
        large = rng.random() < 0.3
        if proto == 6:
            writer.packet(t, src, dst, 6, sport, dport, 0, 0x02)
            data = [rng.randrange(1100, 1400) for _ in range(rng.randrange(1, 3))] if large else [rng.randrange(0, 400)]
            for n, size in enumerate(data):
                writer.packet(t + 100 * (n + 1), src, dst, 6, sport, dport, size, 0x18)
            writer.packet(t + 100 * (len(data) + 1), src, dst, 6, sport, dport, 0, 0x11)
            t += 100 * (len(data) + 1)
        else:
            sizes = [rng.randrange(1200, 1400) for _ in range(rng.randrange(2, 4))] if large \
                else [rng.randrange(20, 150) for _ in range(rng.randrange(1, 3))]
            for n, size in enumerate(sizes):
                writer.packet(t + 100 * n, src, dst, 17, sport, dport, size)
            t += 100 * (len(sizes) - 1)
        t += rng.randrange(20, 80)


def main():
    parser = argparse.ArgumentParser(description="Write a pcap of many short one-way IPv4 flows.")
    parser.add_argument("output")
    parser.add_argument("flows", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--start", type=float, default=1_709_294_400.0, help="first packet (default 2024-03-01 12:00 UTC)")
    parser.add_argument("--servers", default="", help="comma-separated IPv4 server addresses")
    args = parser.parse_args()
    if args.flows < 1 or args.flows > 1 << 24:
        parser.error("FLOWS must be between 1 and 16777216")
    try:
        servers = [bytes(int(x) for x in a.split(".")) for a in args.servers.split(",") if a]
        if any(len(s) != 4 for s in servers):
            raise ValueError
    except ValueError:
        parser.error("--servers takes IPv4 addresses")
    with open(args.output, "wb", buffering=1 << 20) as out:
        flows(Writer(out), args.flows, random.Random(args.seed), int(args.start * 1_000_000), servers)


if __name__ == "__main__":
    sys.exit(main())
