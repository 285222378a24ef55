#!/usr/bin/env python3
"""Writes a small, deterministic sample directory of Tor exit lists.

The files follow the published exit-list format (an "@type tordnsel 1.0"
header, a "Downloaded" line, then one section per exit node with
"ExitNode", "Published", "LastStatus" and "ExitAddress" lines), but every
fingerprint and address is invented: the addresses come from the three
documentation networks 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24.

Three lists a day (00:00, 08:00, 16:00 UTC) over a week, about two hundred
nodes. Most nodes run the whole week; some start late, stop early, or leave
for a few days and come back, which gives them several activity intervals
in the database. A few addresses are fixed for the demo (scripts/demo.sh):

  192.0.2.7      runs the whole week: one interval
  198.51.100.20  runs on days 1, 4 and 7 only: three intervals
  203.0.113.99   never appears: "No tor exit node"

Usage: make-sample-exitlists.py [output-directory]   (default sample/exitlists)
"""

import datetime
import os
import random
import sys

START = datetime.datetime(2024, 3, 1, tzinfo=datetime.timezone.utc)
DAYS = 7
LISTS_PER_DAY = 3
NODES = 200
DESCRIPTOR_PERIOD = datetime.timedelta(hours=18)
HOUR = datetime.timedelta(hours=1)

ALWAYS_ON = "192.0.2.7"
COMES_BACK = "198.51.100.20"
NEVER_SEEN = "203.0.113.99"


def list_times():
    step = datetime.timedelta(hours=24 // LISTS_PER_DAY)
    return [START + i * step for i in range(DAYS * LISTS_PER_DAY)]


def address_pool(rng):
    pool = [f"{net}.{host}" for net in ("192.0.2", "198.51.100", "203.0.113") for host in range(1, 255)]
    pool = [a for a in pool if a not in (ALWAYS_ON, COMES_BACK, NEVER_SEEN)]
    rng.shuffle(pool)
    return pool


def day_span(first_day, last_day):
    """Active from the start of first_day to the end of last_day (0-based)."""
    return (START + datetime.timedelta(days=first_day), START + datetime.timedelta(days=last_day + 1))


def make_nodes(rng):
    pool = address_pool(rng)
    nodes = []
    for index in range(NODES):
        fingerprint = "%040X" % rng.getrandbits(160)
        addresses = [pool.pop()]
        if rng.random() < 0.15:  # a few nodes exit from two addresses
            addresses.append(pool.pop())
        kind = rng.random()
        if kind < 0.60:
            spans = [day_span(0, DAYS - 1)]
        elif kind < 0.75:
            spans = [day_span(rng.randint(1, 3), DAYS - 1)]  # starts late
        elif kind < 0.85:
            spans = [day_span(0, rng.randint(1, 4))]  # stops early
        else:  # leaves for two or three days and comes back
            leave = rng.randint(1, 2)
            back = leave + rng.randint(3, 4)
            spans = [day_span(0, leave - 1), day_span(back, DAYS - 1)]
        nodes.append({"fingerprint": fingerprint, "addresses": addresses, "spans": spans,
                      "offset": datetime.timedelta(minutes=rng.randint(60, 300))})
    nodes[0]["addresses"] = [ALWAYS_ON]
    nodes[0]["spans"] = [day_span(0, DAYS - 1)]
    nodes[1]["addresses"] = [COMES_BACK]
    nodes[1]["spans"] = [day_span(0, 0), day_span(3, 3), day_span(6, 6)]
    return nodes


def stamp(when):
    return when.strftime("%Y-%m-%d %H:%M:%S")


def section(rng, node, when):
    """The node's section in the list of `when`, or None while it is off."""
    for begin, end in node["spans"]:
        if begin <= when < end:
            break
    else:
        return None
    # The first descriptor is published a little before the node shows up
    # in a list; it is republished every 18 hours.
    first = begin - node["offset"]
    published = first + ((when - first) // DESCRIPTOR_PERIOD) * DESCRIPTOR_PERIOD
    last_status = when - HOUR + datetime.timedelta(minutes=rng.randint(0, 50))
    lines = [f"ExitNode {node['fingerprint']}", f"Published {stamp(published)}", f"LastStatus {stamp(last_status)}"]
    for address in node["addresses"]:
        tested = max(published, when - datetime.timedelta(seconds=rng.randint(60, 5 * 3600)))
        lines.append(f"ExitAddress {address} {stamp(tested)}")
    return lines


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join("sample", "exitlists")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240301)
    nodes = make_nodes(rng)
    for when in list_times():
        lines = ["@type tordnsel 1.0", f"Downloaded {stamp(when + datetime.timedelta(minutes=2, seconds=rng.randint(0, 59)))}"]
        for node in sorted(nodes, key=lambda n: n["fingerprint"]):
            lines.extend(section(rng, node, when) or [])
        with open(os.path.join(out, when.strftime("%Y-%m-%d-%H-%M-%S")), "w", newline="\n") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
