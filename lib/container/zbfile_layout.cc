// The fixed tables of the container format, and compile-time checks that the
// on-disk structures have exactly the sizes and offsets the format defines.

#include <zembra/zbfile.h>

#include <cstddef>
#include <type_traits>

// Defines the text tables that the container indexes by compression method and by creator id, and
// the table giving each array element type its id, size in bytes and name. The rest of the file
// checks at compile time that every on-disk structure is trivially copyable, so it can be read and
// written as raw bytes, and that its size and field offsets match the format. The checks emit no
// code; changing a structure's layout breaks the build at the first mismatch.
const char *const zb_compressionText[ZB_COMPRESS_METHODS] = {"not compressed", "lzo compressed", "bz2 compressed",
                                                             "lz4 compressed", "zstd compressed"};

// Names the programs that may be recorded as a file's creator, in the order of their ids.
const char *const zb_creator[ZB_CREATOR_MAX] = {"unknown", "zbcoll",  "zbsniff", "zbsamp",   "zembra",
                                                "zbmask",  "zbsieve", "zbplace", "zbimport", "zbexit"};

// Each entry holds the element id, the size of one element in bytes and its name; entry 0 is a
// zero placeholder.
const arrayElement_t zb_arrayElements[ZB_ELEMENT_TYPES] = {
    {0, 0, "unused"},
    {ZB_ELEMENT_LOCATION_INFO, 48, "locationInfo"},
    {ZB_ELEMENT_IPV4_NODE, 40, "ipV4Node"},
    {ZB_ELEMENT_IPV6_NODE, 64, "ipV6Node"},
    {ZB_ELEMENT_ASV4_NODE, 108, "asV4Node"},
    {ZB_ELEMENT_ASV6_NODE, 136, "asV6Node"},
    {ZB_ELEMENT_TOR_NODE, 144, "torNode"},
    {ZB_ELEMENT_ASORG_NODE, 100, "asOrgNode"},
};

namespace {

// Asserts one field offset; the message is the stringized pair, for example
// "fileHeaderV2_t.magic", so a failed build names the field that moved.
#define ZB_CHECK_OFFSET(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(std::is_trivially_copyable_v<fileHeaderV2_t>);
// 40 bytes with no padding: each field runs up to the next offset, so NumBlocks at 36 takes the
// last 4 bytes.
static_assert(sizeof(fileHeaderV2_t) == 40);
ZB_CHECK_OFFSET(fileHeaderV2_t, magic, 0);
ZB_CHECK_OFFSET(fileHeaderV2_t, version, 2);
ZB_CHECK_OFFSET(fileHeaderV2_t, appVersion, 4);
ZB_CHECK_OFFSET(fileHeaderV2_t, created, 8);
ZB_CHECK_OFFSET(fileHeaderV2_t, compression, 16);
ZB_CHECK_OFFSET(fileHeaderV2_t, encryption, 17);
ZB_CHECK_OFFSET(fileHeaderV2_t, appendixBlocks, 18);
ZB_CHECK_OFFSET(fileHeaderV2_t, creator, 20);
ZB_CHECK_OFFSET(fileHeaderV2_t, offAppendix, 24);
ZB_CHECK_OFFSET(fileHeaderV2_t, BlockSize, 32);
ZB_CHECK_OFFSET(fileHeaderV2_t, NumBlocks, 36);

static_assert(std::is_trivially_copyable_v<fileHeaderV1_t>);
// The ident at offset 12 fills the remaining 128 bytes; together with the 136-byte statRecordV1_t
// this gives kV1DataOffset, 140 + 136 = 276.
static_assert(sizeof(fileHeaderV1_t) == 140);
ZB_CHECK_OFFSET(fileHeaderV1_t, magic, 0);
ZB_CHECK_OFFSET(fileHeaderV1_t, version, 2);
ZB_CHECK_OFFSET(fileHeaderV1_t, flags, 4);
ZB_CHECK_OFFSET(fileHeaderV1_t, NumBlocks, 8);
ZB_CHECK_OFFSET(fileHeaderV1_t, ident, 12);

static_assert(std::is_trivially_copyable_v<statRecordV1_t>);
// Keeps seconds (first_seen, last_seen) and milliseconds (msec_first, msec_last) in separate
// narrow fields, unlike statRecord_t.
static_assert(sizeof(statRecordV1_t) == 136);
ZB_CHECK_OFFSET(statRecordV1_t, numflows, 0);
ZB_CHECK_OFFSET(statRecordV1_t, numbytes, 8);
ZB_CHECK_OFFSET(statRecordV1_t, numpackets, 16);
ZB_CHECK_OFFSET(statRecordV1_t, numflows_tcp, 24);
ZB_CHECK_OFFSET(statRecordV1_t, numflows_udp, 32);
ZB_CHECK_OFFSET(statRecordV1_t, numflows_icmp, 40);
ZB_CHECK_OFFSET(statRecordV1_t, numflows_other, 48);
ZB_CHECK_OFFSET(statRecordV1_t, numbytes_tcp, 56);
ZB_CHECK_OFFSET(statRecordV1_t, numbytes_udp, 64);
ZB_CHECK_OFFSET(statRecordV1_t, numbytes_icmp, 72);
ZB_CHECK_OFFSET(statRecordV1_t, numbytes_other, 80);
ZB_CHECK_OFFSET(statRecordV1_t, numpackets_tcp, 88);
ZB_CHECK_OFFSET(statRecordV1_t, numpackets_udp, 96);
ZB_CHECK_OFFSET(statRecordV1_t, numpackets_icmp, 104);
ZB_CHECK_OFFSET(statRecordV1_t, numpackets_other, 112);
ZB_CHECK_OFFSET(statRecordV1_t, first_seen, 120);
ZB_CHECK_OFFSET(statRecordV1_t, last_seen, 124);
ZB_CHECK_OFFSET(statRecordV1_t, msec_first, 128);
ZB_CHECK_OFFSET(statRecordV1_t, msec_last, 130);
ZB_CHECK_OFFSET(statRecordV1_t, sequence_failure, 132);

static_assert(std::is_trivially_copyable_v<dataBlock_t>);
// Payload(const dataBlock_t *) reads from block + 1, so the payload starts right after these 12
// bytes.
static_assert(sizeof(dataBlock_t) == 12);
ZB_CHECK_OFFSET(dataBlock_t, NumRecords, 0);
ZB_CHECK_OFFSET(dataBlock_t, size, 4);
ZB_CHECK_OFFSET(dataBlock_t, type, 8);
ZB_CHECK_OFFSET(dataBlock_t, flags, 10);
// A block buffer is ZB_BUFFSIZE bytes in all; the payload gets whatever the 12-byte header leaves.
static_assert(ZB_MAX_PAYLOAD == ZB_BUFFSIZE - sizeof(dataBlock_t));

static_assert(std::is_trivially_copyable_v<recordHeader_t>);
static_assert(sizeof(recordHeader_t) == 4);
ZB_CHECK_OFFSET(recordHeader_t, type, 0);
ZB_CHECK_OFFSET(recordHeader_t, size, 2);

static_assert(std::is_trivially_copyable_v<arrayRecordHeader_t>);
// Same 4-byte type and size layout as recordHeader_t, so either header can be read from the same
// bytes.
static_assert(sizeof(arrayRecordHeader_t) == 4);
ZB_CHECK_OFFSET(arrayRecordHeader_t, type, 0);
ZB_CHECK_OFFSET(arrayRecordHeader_t, size, 2);

static_assert(std::is_trivially_copyable_v<statRecord_t>);
// kStatRecordSize, 4 + 144 = 148, depends on this size.
static_assert(sizeof(statRecord_t) == 144);
ZB_CHECK_OFFSET(statRecord_t, numflows, 0);
ZB_CHECK_OFFSET(statRecord_t, numbytes, 8);
ZB_CHECK_OFFSET(statRecord_t, numpackets, 16);
ZB_CHECK_OFFSET(statRecord_t, numflows_tcp, 24);
ZB_CHECK_OFFSET(statRecord_t, numflows_udp, 32);
ZB_CHECK_OFFSET(statRecord_t, numflows_icmp, 40);
ZB_CHECK_OFFSET(statRecord_t, numflows_other, 48);
ZB_CHECK_OFFSET(statRecord_t, numbytes_tcp, 56);
ZB_CHECK_OFFSET(statRecord_t, numbytes_udp, 64);
ZB_CHECK_OFFSET(statRecord_t, numbytes_icmp, 72);
ZB_CHECK_OFFSET(statRecord_t, numbytes_other, 80);
ZB_CHECK_OFFSET(statRecord_t, numpackets_tcp, 88);
ZB_CHECK_OFFSET(statRecord_t, numpackets_udp, 96);
ZB_CHECK_OFFSET(statRecord_t, numpackets_icmp, 104);
ZB_CHECK_OFFSET(statRecord_t, numpackets_other, 112);
// firstSeen and lastSeen take 8 bytes each here, where the layout-1 record used 4-byte seconds
// plus 2-byte milliseconds.
ZB_CHECK_OFFSET(statRecord_t, firstSeen, 120);
ZB_CHECK_OFFSET(statRecord_t, lastSeen, 128);
ZB_CHECK_OFFSET(statRecord_t, sequence_failure, 136);

#undef ZB_CHECK_OFFSET

}  // namespace
