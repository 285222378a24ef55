#!/usr/bin/python3
"""Builds the DNS test messages with dnspython and writes, beside each
<name>.bin, the decoded form the decoder must produce into expected.txt.

Run with Debian's interpreter (python3-dnspython loads there):
    /usr/bin/python3 tests/dns/data/make_fixtures.py

Every expectation is written from the values this script puts into the
message, never from dnspython's reading of the wire, so the decoder is
checked against the input and not against another decoder.

expected.txt holds one block per message:
    == <name>
    header id=.. opcode=.. query=.. aa=.. tc=.. rd=.. ra=.. z=.. ad=.. cd=.. rcode=.. counts=qd,an,ns,ar
    question name=.. type=.. class=..
    <section> name=.. type=.. class=.. ttl=.. <body>
      option code=.. length=.. data=<hex>      (for OPT records)
Texts and names print bytes 0x20..0x7e as they are (a backslash as \\) and
every other byte as \\xHH; binary data prints as lower-case hex, "-" when
empty.
"""

import os
import sys

import dns.edns
import dns.flags
import dns.message
import dns.name
import dns.opcode
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.rrset
import dns.update

HERE = os.path.dirname(os.path.abspath(__file__))


def esc(data):
    if isinstance(data, str):
        data = data.encode()
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b <= 0x7E:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def hexdata(data):
    return data.hex() if data else "-"


def name_wire(text):
    return dns.name.from_text(text).to_wire()


def angle(d, m, s, ms):
    return "%d,%d,%d,%d" % (d, m, s, ms)


def txt_body(strings):
    joined = b"".join(strings)
    return "length=%d text=%s" % (len(joined), esc(joined))


def txt_rdata(strings):
    return " ".join('"%s"' % "".join("\\%03d" % b for b in s) for s in strings)


def strings(*items):
    """Character strings in wire form: a length byte before each."""
    return b"".join(bytes([len(item)]) + item for item in items)


def generic(data):
    """Record data sent as given bytes, for data dnspython cannot write
    itself (or would check against its own idea of the type)."""
    return bytes(data)


def wks_bitmap(ports):
    size = max(ports) // 8 + 1
    bitmap = bytearray(size)
    for port in ports:
        bitmap[port // 8] |= 0x80 >> (port % 8)
    return bytes(bitmap)


class Fixture:
    """One message: the dnspython message plus the lines it must decode to."""

    def __init__(self, name, msg_id, flags=(), opcode=0, rcode=0):
        self.name = name
        self.msg = dns.message.Message(id=msg_id)
        self.msg.flags = 0
        for flag in flags:
            self.msg.flags |= dns.flags.from_text(flag)
        self.msg.set_opcode(opcode)
        self.flags = set(flags)
        self.opcode = opcode
        self.rcode = rcode
        self.questions = []
        self.records = {"answer": [], "authority": [], "additional": []}
        self.opt_lines = None

    def question(self, name, rdtype, rdclass="IN"):
        t = dns.rdatatype.from_text(rdtype)
        c = dns.rdataclass.from_text(rdclass)
        self.msg.question.append(dns.rrset.RRset(dns.name.from_text(name), c, t))
        self.questions.append("question name=%s type=%d class=%d" % (esc(name), t, c))
        return self

    def record(self, section, name, ttl, rdtype, text, body, rdclass="IN"):
        t = dns.rdatatype.from_text(rdtype)
        c = dns.rdataclass.from_text(rdclass)
        if isinstance(text, bytes):
            rdata = dns.rdata.GenericRdata(c, t, text)
        else:
            rdata = dns.rdata.from_text(c, t, text)
        rrset = dns.rrset.RRset(dns.name.from_text(name), c, t)
        rrset.add(rdata, ttl)
        {"answer": self.msg.answer, "authority": self.msg.authority,
         "additional": self.msg.additional}[section].append(rrset)
        self.records[section].append(
            "%s name=%s type=%d class=%d ttl=%d %s" % (section, esc(name), t, c, ttl, body))
        return self

    def edns(self, payload, do=False, options=()):
        """options: (code, bytes) pairs, sent as they are."""
        opts = [dns.edns.GenericOption(code, data) for code, data in options]
        self.msg.use_edns(0, dns.flags.DO if do else 0, payload, options=opts)
        line = "additional name=. type=41 class=65535 ttl=0 opt udp=%d version=0 do=%d z=0 options=%d" % (
            payload, 1 if do else 0, len(opts))
        self.opt_lines = [line] + ["  option code=%d length=%d data=%s" % (code, len(data), hexdata(data))
                                   for code, data in options]
        return self

    def write(self, expected):
        self.msg.set_rcode(self.rcode)
        wire = self.msg.to_wire(max_size=65535)
        with open(os.path.join(HERE, self.name + ".bin"), "wb") as f:
            f.write(wire)
        additional = len(self.records["additional"]) + (1 if self.opt_lines else 0)
        bit = lambda flag: 1 if flag in self.flags else 0
        expected.append("== %s" % self.name)
        expected.append(
            "header id=%d opcode=%d query=%d aa=%d tc=%d rd=%d ra=%d z=0 ad=%d cd=%d rcode=%d counts=%d,%d,%d,%d"
            % (self.msg.id, self.opcode, 1 - bit("QR"), bit("AA"), bit("TC"), bit("RD"), bit("RA"), bit("AD"),
               bit("CD"), self.rcode, len(self.questions), len(self.records["answer"]),
               len(self.records["authority"]), additional))
        expected.extend(self.questions)
        for section in ("answer", "authority", "additional"):
            expected.extend(self.records[section])
        if self.opt_lines:
            expected.extend(self.opt_lines)


# The body a record without data decodes to (a dynamic update names an RRset
# by a record of class ANY or NONE with data length 0): numbers and addresses
# 0, binary data none, every text and name of the type empty.
NO_DATA = {
    "A": "a=0.0.0.0",
    "AAAA": "aaaa=::",
    "CNAME": "name=",
    "PTR": "name=",
    "NS": "name=",
    "MX": "preference=0 exchange=",
    "SOA": "mname= rname= serial=0 refresh=0 retry=0 expire=0 minimum=0",
    "TXT": "length=0 text=",
    "HINFO": "cpu= os=",
    "SRV": "priority=0 weight=0 port=0 target=",
    "NAPTR": "order=0 preference=0 flags= services= regexp= replacement=",
    "LOC": "version=0 size=0 horiz=0 vert=0 latitude=0,0,0,0 north=0 longitude=0,0,0,0 west=0 altitude=0",
    "GPOS": "longitude=0,0,0,0 west=0 latitude=0,0,0,0 north=0 altitude=0.000000",
    "WKS": "address=0.0.0.0 protocol=0 bitmap=-",
    "ANY": "length=0 data=-",
    "CAA": "length=0 data=-",
}


class UpdateFixture(Fixture):
    """A dynamic update (RFC 2136) made with dnspython's own update calls: the
    zone is the question, prerequisites go into the answer section and
    updates into the authority section, as on the wire."""

    def __init__(self, name, msg_id, zone):
        super().__init__(name, msg_id, opcode=5)
        self.msg = dns.update.UpdateMessage(zone, id=msg_id)
        self.questions.append("question name=%s type=6 class=1" % esc(zone))

    def _line(self, section, name, ttl, rdtype, rdclass, body):
        t = dns.rdatatype.from_text(rdtype)
        c = dns.rdataclass.from_text(rdclass)
        self.records[section].append(
            "%s name=%s type=%d class=%d ttl=%d %s" % (section, esc(name), t, c, ttl, body))
        return self

    def present(self, name, rdtype="ANY"):
        """Prerequisite: the RRset (or, with ANY, the name) exists."""
        self.msg.present(name, rdtype)
        return self._line("answer", name, 0, rdtype, "ANY", NO_DATA[rdtype])

    def absent(self, name, rdtype="ANY"):
        """Prerequisite: the RRset (or, with ANY, the name) does not exist."""
        self.msg.absent(name, rdtype)
        return self._line("answer", name, 0, rdtype, "NONE", NO_DATA[rdtype])

    def delete(self, name, rdtype="ANY", text=None, body=None):
        """Update: delete an RRset (class ANY, no data), all RRsets of a name
        (type ANY) or one RR (class NONE, with its data)."""
        if text is None:
            self.msg.delete(name, rdtype)
            return self._line("authority", name, 0, rdtype, "ANY", NO_DATA[rdtype])
        self.msg.delete(name, rdtype, text)
        return self._line("authority", name, 0, rdtype, "NONE", body)

    def add(self, name, ttl, rdtype, text, body):
        self.msg.add(name, ttl, rdtype, text)
        return self._line("authority", name, ttl, rdtype, "IN", body)


COOKIE_CLIENT = bytes.fromhex("24a1b2c3d4e5f607")
COOKIE_SERVER = bytes.fromhex("0100000065f1a2b3c4d5e6f708192a3b")
# ECS (RFC 7871): family 1, source /24, scope /0, 192.0.2
ECS = bytes.fromhex("0001180" + "0c00002")


def fixtures():
    out = []

    out.append(Fixture("query_a", 0x1234, flags=["RD", "AD"])
               .question("www.example.com.", "A")
               .edns(1232, do=True, options=[(10, COOKIE_CLIENT)]))

    out.append(Fixture("query_chaos_txt", 7, flags=[])
               .question("version.bind.", "TXT", "CH"))

    out.append(Fixture("response_a_cname", 0x1234, flags=["QR", "AA", "RD", "RA", "AD"])
               .question("www.example.com.", "A")
               .record("answer", "www.example.com.", 300, "CNAME", "web.example.net.", "name=web.example.net.")
               .record("answer", "web.example.net.", 60, "A", "192.0.2.10", "a=192.0.2.10")
               .record("answer", "web.example.net.", 60, "A", "192.0.2.11", "a=192.0.2.11")
               .record("authority", "example.net.", 86400, "NS", "ns1.example.net.", "name=ns1.example.net.")
               .record("authority", "example.net.", 86400, "NS", "ns2.example.org.", "name=ns2.example.org.")
               .record("additional", "ns1.example.net.", 3600, "A", "198.51.100.53", "a=198.51.100.53")
               .record("additional", "ns1.example.net.", 3600, "AAAA", "2001:db8::53", "aaaa=2001:db8::53")
               .record("additional", "ns2.example.org.", 3600, "AAAA", "2001:db8:ffff:1:2:3:4:5",
                       "aaaa=2001:db8:ffff:1:2:3:4:5")
               # NSID is opaque bytes on the wire; an odd length is normal.
               .edns(1232, options=[(3, b"ns1.example"), (12, b""), (65001, b"\x00\xff\x10")]))

    out.append(Fixture("response_mx_soa", 0xBEEF, flags=["QR", "AA", "RD"])
               .question("example.com.", "MX")
               .record("answer", "example.com.", 3600, "MX", "10 mail.example.com.",
                       "preference=10 exchange=mail.example.com.")
               .record("answer", "example.com.", 3600, "MX", "20 backup.example.org.",
                       "preference=20 exchange=backup.example.org.")
               # A null MX (RFC 7505): preference 0, root exchange, 3 data bytes.
               .record("answer", "nomail.example.com.", 3600, "MX", "0 .", "preference=0 exchange=.")
               .record("authority", "example.com.", 900, "SOA",
                       "ns.example.com. hostmaster.example.com. 2024011501 7200 3600 1209600 300",
                       "mname=ns.example.com. rname=hostmaster.example.com. serial=2024011501 refresh=7200 "
                       "retry=3600 expire=1209600 minimum=300"))

    txt1 = [b"v=spf1 include:_spf.example.com", b" ~all"]
    txt2 = [b"first", b"", b"caf\xc3\xa9 \"quoted\" back\\slash", b"x" * 255]
    txt3 = [b""]
    out.append(Fixture("response_txt", 4242, flags=["QR", "RD", "RA"])
               .question("example.com.", "TXT")
               .record("answer", "example.com.", 300, "TXT", txt_rdata(txt1), txt_body(txt1))
               .record("answer", "example.com.", 300, "TXT", txt_rdata(txt2), txt_body(txt2))
               .record("answer", "empty.example.com.", 300, "TXT", txt_rdata(txt3), txt_body(txt3))
               .record("answer", "example.com.", 300, "SPF", '"v=spf1 -all"', txt_body([b"v=spf1 -all"]))
               .record("answer", "example.com.", 300, "X25", '"311061700956"', txt_body([b"311061700956"])))

    out.append(Fixture("response_srv_naptr", 99, flags=["QR", "AA"])
               .question("_sip._udp.example.com.", "SRV")
               .record("answer", "_sip._udp.example.com.", 120, "SRV", "10 60 5060 sip1.example.com.",
                       "priority=10 weight=60 port=5060 target=sip1.example.com.")
               .record("answer", "_sip._udp.example.com.", 120, "SRV", "20 0 65535 .",
                       "priority=20 weight=0 port=65535 target=.")
               .record("answer", "example.com.", 120, "NAPTR", '100 10 "S" "SIP+D2U" "" _sip._udp.example.com.',
                       "order=100 preference=10 flags=S services=SIP+D2U regexp= "
                       "replacement=_sip._udp.example.com.")
               .record("answer", "4.3.2.1.5.5.5.0.0.8.1.e164.arpa.", 120, "NAPTR",
                       '65535 65534 "u" "E2U+sip" "!^.*$!sip:info@example.com!" .',
                       "order=65535 preference=65534 flags=u services=E2U+sip "
                       "regexp=!^.*$!sip:info@example.com! replacement=."))

    # LOC (RFC 1876): sizes in metres become centimetres; 1m = 1e2,
    # 10000m = 1e6, 10m = 1e3, 90000000m = 9e9.
    out.append(Fixture("response_loc_gpos", 5, flags=["QR"])
               .question("example.com.", "LOC")
               .record("answer", "amsterdam.example.", 3600, "LOC",
                       "52 22 23.000 N 4 53 32.000 E -2.00m 1m 10000m 10m",
                       "version=0 size=100 horiz=1000000 vert=1000 latitude=%s north=1 longitude=%s west=0 "
                       "altitude=-200" % (angle(52, 22, 23, 0), angle(4, 53, 32, 0)))
               .record("answer", "santiago.example.", 3600, "LOC",
                       "33 26 59.999 S 70 39 45.123 W 570.50m 20m 90000000m 0.01m",
                       "version=0 size=2000 horiz=9000000000 vert=1 latitude=%s north=0 longitude=%s west=1 "
                       "altitude=57050" % (angle(33, 26, 59, 999), angle(70, 39, 45, 123)))
               .record("answer", "pole.example.", 60, "LOC", "90 0 0.000 N 180 0 0.000 W 0.00m 0m 0m 0m",
                       "version=0 size=0 horiz=0 vert=0 latitude=%s north=1 longitude=%s west=1 altitude=0"
                       % (angle(90, 0, 0, 0), angle(180, 0, 0, 0)))
               .record("answer", "equator.example.", 60, "LOC", "0 0 0.000 N 0 0 0.000 E -100000.00m 1m 1m 1m",
                       "version=0 size=100 horiz=100 vert=100 latitude=%s north=1 longitude=%s west=0 "
                       "altitude=-10000000" % (angle(0, 0, 0, 0), angle(0, 0, 0, 0)))
               # GPOS (RFC 1712): decimal degrees, west and south negative.
               # GPOS data is sent in the generic form: dnspython takes the first
               # string for the latitude, RFC 1712 has the longitude first.
               .record("answer", "gpos.example.", 60, "GPOS", generic(strings(b"-116.75", b"32.5", b"10.0")),
                       "longitude=%s west=1 latitude=%s north=1 altitude=10.000000"
                       % (angle(116, 45, 0, 0), angle(32, 30, 0, 0)))
               .record("answer", "gpos.example.", 60, "GPOS", generic(strings(b"45.125", b"-0.5", b"-12.25")),
                       "longitude=%s west=0 latitude=%s north=0 altitude=-12.250000"
                       % (angle(45, 7, 30, 0), angle(0, 30, 0, 0)))
               # Beyond the date line and the pole: kept as sent.
               .record("answer", "gpos.example.", 60, "GPOS",
                       generic(strings(b"-181.5", b"-91.25", b"8848.86")),
                       "longitude=%s west=1 latitude=%s north=0 altitude=8848.860000"
                       % (angle(181, 30, 0, 0), angle(91, 15, 0, 0))))

    minfo = name_wire("owner.example.com.") + name_wire("errors.example.com.")
    mb = name_wire("mbox.example.com.")
    caa = b"\x00\x05issue" + b"ca.example.net"
    nsap = bytes.fromhex("47000580005a0000000001e133ffffff00016100")
    ports = [25, 53, 80]
    out.append(Fixture("response_misc", 0xFFFF, flags=["QR", "AA", "TC", "RD", "RA", "CD"], opcode=0)
               .question("misc.example.", "ANY")
               .record("answer", "misc.example.", 60, "HINFO", '"INTEL-386" "Unix"', "cpu=INTEL-386 os=Unix")
               .record("answer", "misc.example.", 60, "RP", "admin.example.com. info.example.com.",
                       "mbox=admin.example.com. txt=info.example.com.")
               .record("answer", "misc.example.", 60, "MINFO", generic(minfo),
                       "rmailbx=owner.example.com. emailbx=errors.example.com.")
               .record("answer", "misc.example.", 60, "MB", generic(mb),
                       "name=mbox.example.com.")
               .record("answer", "misc.example.", 60, "WKS", "192.0.2.25 6 %s" % " ".join(map(str, ports)),
                       "address=192.0.2.25 protocol=6 bitmap=%s" % wks_bitmap(ports).hex())
               .record("answer", "misc.example.", 60, "ISDN", '"150862028003217" "004"',
                       "address=150862028003217 subaddress=004")
               .record("answer", "misc.example.", 60, "ISDN", '"150862028003217"',
                       "address=150862028003217 subaddress=")
               .record("answer", "misc.example.", 60, "PX", "10 net2.it. PRMD-net2.ADMD-p400.C-it.",
                       "preference=10 map822=net2.it. mapx400=PRMD-net2.ADMD-p400.C-it.")
               .record("answer", "misc.example.", 60, "AFSDB", "1 afsdb.example.com.",
                       "preference=1 exchange=afsdb.example.com.")
               .record("answer", "misc.example.", 60, "RT", "10 relay.example.com.",
                       "preference=10 exchange=relay.example.com.")
               .record("answer", "misc.example.", 60, "NSAP", "0x" + nsap.hex(),
                       "length=%d data=%s" % (len(nsap), nsap.hex()))
               .record("answer", "misc.example.", 60, "NSAP-PTR", "nsap.example.", "name=nsap.example.")
               .record("answer", "2.0.192.in-addr.arpa.", 60, "PTR", "misc.example.", "name=misc.example.")
               .record("answer", "misc.example.", 60, "CAA", '0 issue "ca.example.net"',
                       "length=%d data=%s" % (len(caa), caa.hex()))
               .record("answer", "misc.example.", 60, "TYPE65534", generic(b"\x01\x02\x03"), "length=3 data=010203")
               .record("answer", "misc.example.", 60, "TYPE65533", generic(b""), "length=0 data=-")
               .record("answer", "misc.example.", 0, "A", generic(bytes(4)), "a=0.0.0.0", rdclass="HS")
               .record("answer", "misc.example.", 4294967295, "AAAA", "::", "aaaa=::"))

    # Extended rcode: BADCOOKIE (23) is 7 in the header and 1 in the OPT TTL.
    out.append(Fixture("response_badcookie", 31337, flags=["QR", "RD", "RA"], rcode=23)
               .question("www.example.com.", "A")
               .edns(4096, do=True, options=[(10, COOKIE_CLIENT + COOKIE_SERVER), (8, ECS)]))

    out.append(Fixture("response_badvers", 2, flags=["QR"], rcode=16)
               .question("example.com.", "SOA")
               .edns(512))

    out.append(Fixture("response_nxdomain", 65535, flags=["QR", "AA", "RD", "RA"], rcode=3)
               .question("nonexistent.example.com.", "AAAA")
               .record("authority", "example.com.", 300, "SOA",
                       "ns.example.com. hostmaster.example.com. 1 2 3 4 5",
                       "mname=ns.example.com. rname=hostmaster.example.com. serial=1 refresh=2 retry=3 "
                       "expire=4 minimum=5"))

    out.append(Fixture("notify", 17, flags=["AA"], opcode=4)
               .question("example.com.", "SOA")
               .record("answer", "example.com.", 300, "SOA",
                       "ns.example.com. hostmaster.example.com. 4294967295 0 0 0 0",
                       "mname=ns.example.com. rname=hostmaster.example.com. serial=4294967295 refresh=0 "
                       "retry=0 expire=0 minimum=0"))

    # Dynamic update: prerequisites and deletions of class ANY and NONE carry
    # no data, whatever their type; a deletion of one RR carries its data.
    out.append(UpdateFixture("update", 0x2136, "example.com.")
               .present("host.example.com.", "A")
               .absent("host.example.com.", "AAAA")
               .present("example.com.", "MX")
               .absent("alias.example.com.", "CNAME")
               .present("_sip._udp.example.com.", "SRV")
               .absent("example.com.", "NAPTR")
               .present("used.example.com.")
               .absent("free.example.com.")
               .delete("host.example.com.", "A")
               .delete("host.example.com.", "AAAA", "2001:db8::1", "aaaa=2001:db8::1")
               .delete("example.com.", "TXT")
               .delete("example.com.", "SOA")
               .delete("box.example.com.", "HINFO")
               .delete("box.example.com.", "LOC")
               .delete("box.example.com.", "GPOS")
               .delete("box.example.com.", "WKS")
               .delete("box.example.com.", "CAA")
               .delete("4.2.0.192.in-addr.arpa.", "PTR")
               .delete("sub.example.com.", "NS")
               .delete("example.com.", "MX", "10 mail.example.com.", "preference=10 exchange=mail.example.com.")
               .delete("old.example.com.")
               .add("host.example.com.", 300, "A", "192.0.2.2", "a=192.0.2.2"))

    # A name of 127 one-byte labels: the longest a name gets (RFC 1035).
    deep = ".".join(["a"] * 127) + "."
    out.append(Fixture("query_deep_name", 1, flags=["RD"])
               .question(deep, "A", "ANY"))
    return out


def main():
    expected = []
    for fixture in fixtures():
        fixture.write(expected)
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("\n".join(expected) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
