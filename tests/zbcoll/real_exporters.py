#!/usr/bin/env python3
"""End-to-end test of zbcoll against a real exporter, with tshark as oracle.

For NetFlow v5, v9 and IPFIX: softflowd (and pmacctd for v9 and IPFIX,
when it is installed) reads a generated pcap and exports
its flows to zbcoll on 127.0.0.1 while tshark captures the exported
datagrams on the loopback interface. tshark's NetFlow/IPFIX dissector
decodes the capture independently of our decoder; every flow it shows must
be in the stored files with the same addresses, ports, protocol, packets,
bytes, times and TCP flags, and nothing else may be there.

Then a fault test: a v9 capture is replayed to zbcoll as fast as possible
and zbcoll gets SIGTERM while it still works through the backlog; every flow
sent before the signal must be in finished files that verify.

usage: real_exporters.py ZBCOLL ZEMBRA WORKDIR
Exit status 77 (skipped) when softflowd, tshark or scapy is missing.
"""
import collections
import csv
import datetime
import decimal
import glob
import io
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SESSIONS = 1200  # about 3000 flows: a session becomes a flow per direction
DEADLINE = 60    # seconds any single step may take


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ms(seconds_text):
    return int(decimal.Decimal(seconds_text) * 1000)


def date_ms(text):
    """tshark's absolute time text ("Nov 14, 2023 22:13:25.427000000 UTC") in ms."""
    stamp, fraction = text.replace(" UTC", "").split(".")
    when = datetime.datetime.strptime(stamp, "%b %d, %Y %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return int(when.timestamp()) * 1000 + int(fraction[:3])


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def wait_for(predicate, what, limit=DEADLINE):
    end = time.time() + limit
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise SystemExit(f"timed out waiting for {what}")


class Collector:
    """zbcoll on 127.0.0.1 with its own base directory."""

    def __init__(self, zbcoll, base, port, extra=()):
        os.makedirs(base, exist_ok=True)
        self.base = base
        self.log = open(os.path.join(base, "..", os.path.basename(base) + ".log"), "w")
        self.proc = subprocess.Popen([zbcoll, "-l", base, "-b", "127.0.0.1", "-p", str(port), "-t", "3600",
                                      "-S", "1", "-I", "e2e", "-B", "33554432", *extra],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: glob.glob(os.path.join(base, "zbcoll.current.*")), "zbcoll to start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=DEADLINE)
        self.log.close()
        if rc != 0:
            raise SystemExit(f"zbcoll exited with {rc}: {open(self.log.name).read()}")
        if glob.glob(os.path.join(self.base, "zbcoll.current.*")):
            raise SystemExit("a current file is left after SIGTERM")
        return open(self.log.name).read()

    def stored(self, zembra):
        """Every stored flow as `zembra -o csv` prints it, after each stored
        file has verified block by block (`zembra -v`)."""
        files = sorted(glob.glob(os.path.join(self.base, "**", "zbcoll.2*"), recursive=True))
        if not files:
            raise SystemExit("no stored file")
        for name in files:
            check = subprocess.run([zembra, "-r", name, "-v", "-q"], capture_output=True, text=True,
                                   timeout=DEADLINE)
            if check.returncode != 0:
                raise SystemExit(f"{name} does not verify: {check.stderr}")
        out = subprocess.run([zembra, "-r", self.base, "-o", "csv", "-q"], capture_output=True, text=True,
                             timeout=DEADLINE)
        if out.returncode != 0:
            raise SystemExit(f"zembra cannot read the stored files: {out.stderr}")
        rows = collections.Counter()
        for f in csv.DictReader(io.StringIO(out.stdout)):
            rows[(f["src_addr"], f["dst_addr"], int(f["src_port"]), int(f["dst_port"]), int(f["proto"]),
                  int(f["packets"]), int(f["bytes"]), int(f["first_ms"]), int(f["last_ms"]),
                  int(f["tcp_flags"]))] += 1
        return rows


def tshark_flows(capture, port):
    """Every flow in the capture as tshark decodes it, times made absolute
    the way RFC 3954 (uptime-relative) and RFC 7011 (relative to
    systemInitTimeMilliseconds) define them."""
    out = subprocess.run(["tshark", "-r", capture, "-d", f"udp.port=={port},cflow", "-T", "json", "-J", "cflow"],
                         capture_output=True, text=True, timeout=DEADLINE, check=True)
    flows = collections.Counter()
    per_packet = []
    init_ms = None

    def records(node):
        for key, value in node.items():
            if isinstance(value, dict):
                if key.startswith(("Flow ", "pdu ")) and "cflow.protocol" in value:
                    yield value
                else:
                    yield from records(value)

    def find(node, name):
        for key, value in node.items():
            if key == name:
                return value
            if isinstance(value, dict):
                found = find(value, name)
                if found is not None:
                    return found
        return None

    for packet in json.loads(out.stdout):
        layer = packet["_source"]["layers"]["cflow"]
        version = int(layer["cflow.version"])
        if version == 10:
            init = find(layer, "cflow.sys_init_time")
            if init is not None:
                init_ms = date_ms(init)
        else:
            uptime = ms(layer["cflow.sysuptime"])
            export_ms = int(find(layer, "cflow.unix_secs")) * 1000
            if version == 5:
                export_ms += int(find(layer, "cflow.unix_nsecs")) // 1000000
        count = 0
        for r in records(layer):
            times = r["cflow.timedelta_tree"]
            if "cflow.abstimestart" in times:  # absolute: IPFIX flowStart/EndMilliseconds
                first, last = date_ms(times["cflow.abstimestart"]), date_ms(times["cflow.abstimeend"])
            elif version == 10:  # IPFIX flowStart/EndSysUpTime
                first = init_ms + ms(times["cflow.timestart"])
                last = init_ms + ms(times["cflow.timeend"])
            else:  # v5/v9 FIRST/LAST_SWITCHED: ms of uptime before the export
                first = export_ms - signed32(uptime - ms(times["cflow.timestart"]))
                last = export_ms - signed32(uptime - ms(times["cflow.timeend"]))
            proto = int(r["cflow.protocol"])
            sport, dport = int(r.get("cflow.srcport", 0)), int(r.get("cflow.dstport", 0))
            if "cflow.icmp_type_code_ipv4" in r:
                dport = int(r["cflow.icmp_type_code_ipv4"], 16)
            if "cflow.icmp_ipv6_type" in r:
                dport = int(r["cflow.icmp_ipv6_type"]) * 256 + int(r["cflow.icmp_ipv6_code"])
            src = r.get("cflow.srcaddr") or r.get("cflow.srcaddrv6")
            dst = r.get("cflow.dstaddr") or r.get("cflow.dstaddrv6")
            flags = int(r.get("cflow.tcpflags", "0"), 16)
            flows[(src, dst, sport, dport, proto, int(r["cflow.packets"]), int(r["cflow.octets"]), first, last,
                   flags)] += 1
            count += 1
        per_packet.append(count)
    return flows, per_packet


def capture_export(zbcoll, zembra, work, pcap, version, exporter="softflowd"):
    port = free_port()
    base = os.path.join(work, f"{exporter}-v{version}")
    capture = os.path.join(work, f"{exporter}-v{version}.pcapng")
    collector = Collector(zbcoll, base, port)
    tshark = subprocess.Popen(["tshark", "-q", "-i", "lo", "-f", f"udp dst port {port}", "-w", capture],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: os.path.exists(capture) and os.path.getsize(capture) > 0, "tshark to capture")
    time.sleep(1)
    if exporter == "softflowd":
        command = ["softflowd", "-r", pcap, "-v", str(version), "-n", f"127.0.0.1:{port}", "-d"]
    else:
        config = os.path.join(work, f"pmacctd-v{version}.conf")
        with open(config, "w") as f:
            f.write(f"daemonize: false\npcap_savefile: {pcap}\nplugins: nfprobe\n"
                    f"nfprobe_receiver: 127.0.0.1:{port}\nnfprobe_version: {version}\n"
                    "aggregate: src_host, dst_host, src_port, dst_port, proto, tos, tcpflags\n")
        command = ["pmacctd", "-f", config]
    # pmacctd 1.7 sometimes exits 1 at the end of a savefile ("connection lost
    # to plugin") after it has exported everything; what it sent is judged by
    # the capture below, and too few flows there still fail the test.
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE,
                   check=exporter == "softflowd")
    time.sleep(2)  # let the last datagrams reach both listeners
    tshark.send_signal(signal.SIGINT)
    tshark.wait(timeout=DEADLINE)
    log = collector.stop()
    expected, per_packet = tshark_flows(capture, port)
    stored = collector.stored(zembra)
    missing, extra = expected - stored, stored - expected
    total = sum(expected.values())
    print(f"{exporter} v{version}: {total} flows exported in {len(per_packet)} datagrams, {sum(stored.values())} stored, "
          f"{sum(missing.values())} missing, {sum(extra.values())} unexpected")
    for row in list(missing)[:5]:
        print("  missing:   ", row)
    for row in list(extra)[:5]:
        print("  unexpected:", row)
    if missing or extra or total < 1000:
        print(log)
        raise SystemExit(f"{exporter} v{version}: stored flows differ from the export")
    return capture, port, expected, per_packet


def fault_test(zbcoll, zembra, work, capture, port, expected, per_packet):
    """Replay the v9 export in a loop, SIGTERM while zbcoll is busy."""
    out = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-e", "udp.payload"], capture_output=True,
                         text=True, timeout=DEADLINE, check=True)
    datagrams = [bytes.fromhex(line.replace(":", "")) for line in out.stdout.split()]
    assert len(datagrams) == len(per_packet)
    rounds = 40
    target_port = free_port()
    collector = Collector(zbcoll, os.path.join(work, "fault"), target_port)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for _ in range(rounds):
            for d in datagrams:
                s.sendto(d, ("127.0.0.1", target_port))
    # Every datagram is in the socket or already decoded: stop now.
    log = collector.stop()
    stored = collector.stored(zembra)
    want = collections.Counter({row: n * rounds for row, n in expected.items()})
    print(f"fault: {sum(want.values())} flows sent, {sum(stored.values())} stored")
    if "0 datagrams dropped by the socket" not in log:
        print(log)
        raise SystemExit("the socket dropped datagrams; the fault test cannot judge")
    if stored != want:
        print(log)
        raise SystemExit("fault: flows sent before SIGTERM are missing from the finished files")


def main():
    zbcoll, zembra, work = sys.argv[1:4]
    for tool in ("softflowd", "tshark"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed: skipped")
            return 77
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    if subprocess.run([python, "-c", "import scapy"], capture_output=True).returncode != 0:
        print("scapy is not installed: skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ["TZ"] = "UTC"
    pcap = os.path.join(work, "traffic.pcap")
    subprocess.run([python, os.path.join(HERE, "make_pcap.py"), pcap, str(SESSIONS)], check=True, timeout=300)
    results = {}
    for version in (5, 9, 10):
        results[version] = capture_export(zbcoll, zembra, work, pcap, version)
    if shutil.which("pmacctd") is None:
        print("pmacctd is not installed: the second exporter is skipped")
    else:
        for version in (9, 10):
            capture_export(zbcoll, zembra, work, pcap, version, "pmacctd")
    fault_test(zbcoll, zembra, work, *results[9])
    return 0


if __name__ == "__main__":
    sys.exit(main())
