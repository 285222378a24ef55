#!/usr/bin/env python3
"""Checks that zembra's csv and json outputs parse with the standard parsers
and carry the same flows as its long output (the record dump) and as the
generator's own list of flows.

usage: check_formats.py long csv json oracle
"""
import csv
import json
import sys


def parse_long(path):
    """Records of the dump: a dict of label -> value text per record."""
    records = []
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("Flow Record:"):
                records.append({})
            elif "=" in line and records:
                label, value = line.split("=", 1)
                records[-1][label.strip()] = value.strip()
    return records


def first_number(text):
    return int(text.split()[0], 0)


def main():
    long_path, csv_path, json_path, oracle_path = sys.argv[1:5]
    dumps = parse_long(long_path)
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    with open(json_path, encoding="utf-8") as f:
        objects = [json.loads(line) for line in f]
    with open(oracle_path) as f:
        oracle = [list(map(int, line.split())) for line in f]

    problems = []
    if not (len(dumps) == len(rows) == len(objects) == len(oracle)):
        problems.append("counts differ: long %d csv %d json %d generated %d"
                        % (len(dumps), len(rows), len(objects), len(oracle)))
    for i, (dump, row, obj, flow) in enumerate(zip(dumps, rows, objects, oracle)):
        first, last, proto, sport, dport, pkts, nbytes, flags, sas, das, inp, out = flow
        icmp = proto in (1, 58)
        expected = {
            "first_ms": first, "last_ms": last, "proto": proto, "packets": pkts, "bytes": nbytes,
            "tcp_flags": flags, "src_as": sas, "dst_as": das, "input": inp, "output": out,
            "dst_port": dport, "src_port": sport,
        }
        from_long = {
            "first_ms": first_number(dump["first"]), "last_ms": first_number(dump["last"]),
            "proto": first_number(dump["proto"]), "packets": first_number(dump["in packets"]),
            "bytes": first_number(dump["in bytes"]), "tcp_flags": first_number(dump["tcp flags"]),
            "src_as": first_number(dump["src as"]), "dst_as": first_number(dump["dst as"]),
            "input": first_number(dump["input"]), "output": first_number(dump["output"]),
        }
        if icmp:
            icmp_type, icmp_code = dump["ICMP"].split()[0].split(".")
            from_long["dst_port"] = int(icmp_type) * 256 + int(icmp_code)
            from_long["src_port"] = 0
        else:
            from_long["src_port"] = first_number(dump["src port"])
            from_long["dst_port"] = first_number(dump["dst port"])
        for key, value in expected.items():
            for name, source in (("long", from_long), ("csv", row), ("json", obj)):
                got = int(source[key])
                if got != value:
                    problems.append("flow %d: %s %s is %r, expected %r" % (i, name, key, got, value))
        for key in ("src_addr", "dst_addr"):
            label = "src addr" if key == "src_addr" else "dst addr"
            if not (dump[label] == row[key] == obj[key]):
                problems.append("flow %d: %s differs: long %r csv %r json %r"
                                % (i, key, dump[label], row[key], obj[key]))
        dump_time = dump["first"].split("[", 1)[1].rstrip("]")
        if not (dump_time == row["first"] == obj["first"]):
            problems.append("flow %d: first time text differs: %r %r %r" % (i, dump_time, row["first"], obj["first"]))
        if row["flags"] != obj["flags"] or dump["tcp flags"].split()[1] != obj["flags"]:
            problems.append("flow %d: flags text differs" % i)
        if isinstance(obj["packets"], str) or isinstance(obj["src_addr"], int):
            problems.append("flow %d: json types wrong" % i)
    for problem in problems[:20]:
        print(problem)
    if problems:
        return 1
    print("%d flows agree" % len(oracle))
    return 0


if __name__ == "__main__":
    sys.exit(main())
