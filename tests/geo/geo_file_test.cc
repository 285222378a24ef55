// The geo database file: round trips of every collection, block boundaries,
// blocks that are skipped or stop the load, and damaged files. Files of
// arbitrary array blocks are written with the container API directly.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zembra/geolookup.h>
#include <zembra/zbfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "geo_fixture.h"

namespace {

using namespace geotest;
namespace fs = std::filesystem;

// One array block to write: element type and size as the header says them,
// the record count and the element bytes.
struct ArrayBlock {
    // Defaults to an array block; a test changes it to build a block the loader must skip.
    uint16_t blockType = ZB_BLOCK_ARRAY;
    uint16_t elementType;
    // Written into the array header as given, so a test can claim a size the records do not have.
    uint16_t elementSize;
    // Goes into NumRecords unchecked against bytes, which lets a test build a block whose count
    // and payload disagree.
    uint32_t count;
    std::string bytes;
};

template <typename Element>
ArrayBlock Array(uint16_t type, const std::vector<Element> &elements) {
    // The element size is sizeof(Element), so header and records match unless the caller edits the
    // block afterwards.
    ArrayBlock block{ZB_BLOCK_ARRAY, type, static_cast<uint16_t>(sizeof(Element)),
                     static_cast<uint32_t>(elements.size()), ""};
    // The elements' object bytes are copied as they are, padding and reserved fields included.
    block.bytes.assign(reinterpret_cast<const char *>(elements.data()), elements.size() * sizeof(Element));
    return block;
}

void WriteArrayFile(const std::string &path, const std::vector<ArrayBlock> &blocks) {
    // Same creator and compression as SaveMaxMind uses, which the round-trip test checks in the
    // header.
    flowFile_t *file = OpenNewFile(path.c_str(), ZB_CREATOR_ZBPLACE, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    for (const ArrayBlock &array : blocks) {
        dataBlock_t *block = WriteBlock(file, nullptr);
        ASSERT_NE(block, nullptr);
        block->type = array.blockType;
        block->NumRecords = array.count;
        char *payload = static_cast<char *>(GetCursor(block));
        // The payload is the 4-byte array header (element type and size) followed by the elements.
        arrayRecordHeader_t header{array.elementType, array.elementSize};
        std::memcpy(payload, &header, sizeof(header));
        std::memcpy(payload + sizeof(header), array.bytes.data(), array.bytes.size());
        // size is header plus bytes whatever count says: one 40-byte ipV4Node with count 2 gives
        // 44, while the loader works out 4 + 2 * 40 = 84.
        block->size = static_cast<uint32_t>(sizeof(header) + array.bytes.size());
        // Whatever WriteBlock returns after taking the filled block is freed, so no buffer is left
        // over for TearDown's ReportBlocks check to catch.
        FreeDataBlock(WriteBlock(file, block));
    }
    ASSERT_EQ(FlushFile(file), 1);
    DisposeFile(file);
}

// What a file holds, block by block.
struct BlockInfo {
    uint16_t blockType;
    uint32_t count;
    uint32_t size;
    uint16_t elementType;
    uint16_t elementSize;
};

std::vector<BlockInfo> ReadBlocks(const std::string &path) {
    std::vector<BlockInfo> blocks;
    flowFile_t *file = OpenFile(path.c_str());
    EXPECT_NE(file, nullptr);
    // An unopenable file gives an empty list after the failed expectation.
    if (file == nullptr) return blocks;
    // Each call gets the previous block back, and nullptr ends the loop; the array header is read
    // from every block's payload start.
    for (dataBlock_t *block = ReadBlock(file, nullptr); block; block = ReadBlock(file, block)) {
        arrayRecordHeader_t header{};
        std::memcpy(&header, GetCursor(block), sizeof(header));
        blocks.push_back({block->type, block->NumRecords, block->size, header.type, header.size});
    }
    DisposeFile(file);
    return blocks;
}

std::vector<uint16_t> ElementTypes(const std::vector<BlockInfo> &blocks) {
    std::vector<uint16_t> types;
    for (const BlockInfo &block : blocks) types.push_back(block.elementType);
    return types;
}

// Snapshot: every element of the database as bytes, locations by localId.
struct Snapshot {
    // Keyed by localId, so the comparison does not depend on the order NextLocation walks; the
    // other collections compare in walk order.
    std::map<uint32_t, std::string> locations;
    std::vector<std::string> ipV4, ipV6, asV4, asV6, asOrg;
    // The defaulted equality compares every collection byte for byte.
    bool operator==(const Snapshot &) const = default;
};

template <typename Element>
std::vector<std::string> Walk(const Element *(*next)(int)) {
    std::vector<std::string> elements;
    for (const Element *e = next(1); e != nullptr; e = next(0)) {
        // Elements are kept as raw bytes, so reserved fields and padding count in the comparison.
        elements.emplace_back(reinterpret_cast<const char *>(e), sizeof(Element));
    }
    return elements;
}

Snapshot Take() {
    Snapshot snapshot;
    for (const locationInfo_t *l = NextLocation(1); l != nullptr; l = NextLocation(0)) {
        snapshot.locations[l->localId] = std::string(reinterpret_cast<const char *>(l), sizeof(*l));
    }
    snapshot.ipV4 = Walk(NextIPv4Node);
    snapshot.ipV6 = Walk(NextIPv6Node);
    snapshot.asV4 = Walk(NextasV4Node);
    snapshot.asV6 = Walk(NextasV6Node);
    snapshot.asOrg = Walk(NextasOrgNode);
    return snapshot;
}

// Fill puts a few hundred elements into every collection (asV6Tree only
// when asked), with the reserved bytes set so that they must survive too.
void Fill(bool withASv6) {
    // The round-trip test shows Init_MaxMind leaves the database empty, so each Fill starts from
    // nothing.
    ASSERT_EQ(Init_MaxMind(), 1);
    for (uint32_t i = 0; i < 300; i++) {
        locationInfo_t location = Location(1000 + i, "EU", "DE", ("City " + std::to_string(i)).c_str());
        ASSERT_EQ(PutLocation(&location), 1);
        ipV4Node_t v4{};
        v4.network = 0x0A000000u + (i << 12);
        v4.netmask = 0xFFFFF000u;
        v4.info = Place(1000 + i, i * 0.25, -0.5 * i, i % 2);
        // Reserved bytes vary with i, so a loader that zeroed or shifted them would break the
        // snapshot comparison.
        v4.info.reserved0[0] = static_cast<uint8_t>(i);
        v4.info.reserved2[7] = 0xEE;
        ASSERT_EQ(PutIPv4Node(&v4), 1);
        ipV6Node_t v6{};
        // Only the first word differs: i lands in bits 16 and up, under a mask that keeps the top
        // 48 bits.
        v6.network[0] = 0x20010DB800000000ull + (static_cast<uint64_t>(i) << 16);
        v6.netmask[0] = ~0ull << 16;
        v6.info = Place(1000 + i, 1.5, 2.5);
        ASSERT_EQ(PutIPv6Node(&v6), 1);
        asV4Node_t as4 = As4("10.0.0.0", 32, 64512 + i, ("Org " + std::to_string(i)).c_str());
        as4.network = 0xC0000000u + (i << 8);
        as4.netmask = 0xFFFFFF00u;
        ASSERT_EQ(PutasV4Node(&as4), 1);
        if (withASv6) {
            asV6Node_t as6 = As6("2001:db8::", 32, 64512 + i, "Org six");
            // A distinct high word per node, with i in bits 32 and up.
            as6.network[0] = 0x2A00000000000000ull + (static_cast<uint64_t>(i) << 32);
            ASSERT_EQ(PutasV6Node(&as6), 1);
        }
        // AS numbers 64512..64811 map to "Org 0".."Org 299".
        asOrgNode_t org = AsOrg(64512 + i, ("Org " + std::to_string(i)).c_str());
        ASSERT_EQ(PutASorgNode(&org), 1);
    }
}

class GeoFileTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() { ASSERT_EQ(Init_zbfile(1, nullptr), 1); }
    void SetUp() override {
        // The pid and test name keep parallel runs and separate tests from sharing a directory.
        dir_ = fs::temp_directory_path() / ("zb_geo_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "geo.zb").string();
        // TearDown expects this count again, so any block buffer a test or the library leaves
        // allocated fails the test.
        blocksBefore_ = ReportBlocks();
    }
    void TearDown() override {
        EXPECT_EQ(ReportBlocks(), blocksBefore_) << "a block buffer was lost";
        fs::remove_all(dir_);
    }

    // Load returns LoadMaxMind's result and what it logged.
    std::pair<int, std::string> Load() {
        int result = -1;
        std::string log = Logged([&] { result = LoadMaxMind(path_.c_str()); });
        return {result, log};
    }

    fs::path dir_;
    std::string path_;
    int blocksBefore_ = 0;
};

// ---- Round trips ---------------------------------------------------------------

TEST_F(GeoFileTest, RoundTripKeepsEveryCollection) {
    Fill(true);
    Snapshot saved = Take();
    ASSERT_EQ(SaveMaxMind(path_.c_str()), 1);

    // A zbplace file, LZ4, element types in their fixed order.
    fileHeaderV2_t header{};
    // The raw header is read straight from disk with its own struct layout, apart from the
    // container API.
    std::ifstream(path_, std::ios::binary).read(reinterpret_cast<char *>(&header), sizeof(header));
    EXPECT_EQ(header.creator, static_cast<uint32_t>(ZB_CREATOR_ZBPLACE));
    EXPECT_EQ(header.compression, ZB_COMPRESS_LZ4);
    EXPECT_EQ(header.encryption, 0);
    std::vector<BlockInfo> blocks = ReadBlocks(path_);
    // Types 1, 2, 3, 4, 5 and 7 appear in that order; no block of type 6 is written.
    EXPECT_EQ(ElementTypes(blocks), (std::vector<uint16_t>{1, 2, 3, 4, 5, 7}));
    std::vector<uint16_t> sizes;
    for (const BlockInfo &block : blocks) {
        EXPECT_EQ(block.blockType, ZB_BLOCK_ARRAY);
        EXPECT_EQ(block.count, 300u);
        // For example, locations: 4 + 300 * 48 = 14404 bytes.
        EXPECT_EQ(block.size, 4 + 300u * block.elementSize);
        sizes.push_back(block.elementSize);
        // The loader's element table, indexed by type, must hold the same sizes the file was
        // written with.
        EXPECT_EQ(zb_arrayElements[block.elementType].size, block.elementSize);
    }
    EXPECT_EQ(sizes, (std::vector<uint16_t>{48, 40, 64, 108, 136, 100}));

    // The database is emptied again, so the load below has to restore everything.
    ASSERT_EQ(Init_MaxMind(), 1);
    ASSERT_TRUE(Take().locations.empty());
    auto [result, log] = Load();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(Take() == saved);
    // i = 1 was Place(1001, 0.25, -0.5), shown as long/lat -0.5000/0.2500.
    EXPECT_EQ(Location4(0x0A001000u), "EU/DE/City 1 long/lat: -0.5000/0.2500");
    EXPECT_EQ(LookupV4AS(0xC0000105u), 64513u);
    // The last AS is 64512 + 299 = 64811, so 64812 is unknown.
    EXPECT_STREQ(LookupASorg(64812), "not found");
    EXPECT_STREQ(LookupASorg(64811), "Org 299");
}

TEST_F(GeoFileTest, EmptyASv6TreeWritesNoBlock) {
    Fill(false);
    Snapshot saved = Take();
    ASSERT_EQ(SaveMaxMind(path_.c_str()), 1);
    // Without AS v6 nodes, type 5 has no block and 7 follows 4 directly.
    EXPECT_EQ(ElementTypes(ReadBlocks(path_)), (std::vector<uint16_t>{1, 2, 3, 4, 7}));
    auto [result, log] = Load();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Take() == saved);
    EXPECT_STREQ(LookupASorg(64512), "Org 0");  // the collection after the missing type
}

TEST_F(GeoFileTest, EmptyDatabaseWritesNoBlockAtAll) {
    ASSERT_EQ(Init_MaxMind(), 1);
    ASSERT_EQ(SaveMaxMind(path_.c_str()), 1);
    // An empty database gives a file with no blocks at all, which still loads.
    EXPECT_TRUE(ReadBlocks(path_).empty());
    EXPECT_EQ(Load().first, 1);
}

// A block's payload stays below 2 MiB: 43690 locations fill one block
// (4 + 43690 * 48 = 2097124 bytes); the next one starts a second block.
TEST_F(GeoFileTest, LocationsPerBlock) {
    struct Case {
        uint32_t locations;
        std::vector<uint32_t> counts;
    } cases[] = {{43690, {43690}}, {43691, {43690, 1}}};
    for (const Case &c : cases) {
        ASSERT_EQ(Init_MaxMind(), 1);
        for (uint32_t id = 1; id <= c.locations; id++) {
            locationInfo_t location = Location(id, "EU", "DE", "X");
            ASSERT_EQ(PutLocation(&location), 1);
        }
        ASSERT_EQ(SaveMaxMind(path_.c_str()), 1);
        std::vector<BlockInfo> blocks = ReadBlocks(path_);
        std::vector<uint32_t> counts;
        for (const BlockInfo &block : blocks) {
            counts.push_back(block.count);
            EXPECT_LT(block.size, ZB_WRITE_BUFFSIZE);
        }
        EXPECT_EQ(counts, c.counts) << c.locations;
        EXPECT_EQ(blocks[0].size, 2097124u);
        ASSERT_EQ(Load().first, 1);
        EXPECT_EQ(Take().locations.size(), c.locations);
    }
}

// ---- Blocks that are skipped or stop the load ----------------------------------------

TEST_F(GeoFileTest, BlocksOfOtherKindsAreSkippedOrStopTheLoad) {
    std::vector<locationInfo_t> berlin{Location(1, "EU", "DE", "Berlin")};
    std::vector<ipV4Node_t> net{Net4("10.0.0.0", 8, Place(1, 1, 2))};
    std::vector<asOrgNode_t> org{AsOrg(3320, "Deutsche Telekom AG")};
    // Two zero-filled 144-byte records of element type 6, which the loader skips as a whole block.
    ArrayBlock torNodes{ZB_BLOCK_ARRAY, ZB_ELEMENT_TOR_NODE, 144, 2, std::string(288, '\0')};
    ArrayBlock wideV4 = Array(ZB_ELEMENT_IPV4_NODE, net);
    // The header claims 44-byte ipV4Node elements, and bytes are padded to match so that only the
    // size check can trip.
    wideV4.elementSize = 44;
    wideV4.bytes.resize(44);
    ArrayBlock short4 = Array(ZB_ELEMENT_IPV4_NODE, net);
    // Count 2 over one element's bytes: payload 44 against the 84 the count implies.
    short4.count = 2;
    ArrayBlock records = Array(ZB_ELEMENT_LOCATION_INFO, berlin);
    // The same payload marked as a records block, which the loader skips with a message.
    records.blockType = ZB_BLOCK_RECORDS;
    struct Case {
        const char *name;
        std::vector<ArrayBlock> blocks;
        int result;
        std::string log;
        const char *country;  // of 10.1.2.3 afterwards
        const char *org;      // of AS 3320 afterwards
    } cases[] = {
        {"element type 6 is skipped",
         {Array(1, berlin), torNodes, Array(2, net), Array(7, org)},
         1,
         "Skip unknown array element: 6\n",
         "DE",
         "Deutsche Telekom AG"},
        {"element size 44 for ipV4Node stops the load",
         {Array(1, berlin), wideV4, Array(7, org)},
         0,
         "Size check failed for ipV4Node - rebuild zembra geo DB\n",
         "..",
         "not found"},
        {"payload size not matching the count stops the load",
         {Array(1, berlin), short4, Array(7, org)},
         0,
         "Array size calculated: 84 != expected: 44 for element: 2\n",
         "..",
         "not found"},
        {"a block of records is skipped",
         {records, Array(1, berlin), Array(2, net), Array(7, org)},
         1,
         "Can't process block type 3. Skip block.\n\n",
         "DE",
         "Deutsche Telekom AG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteArrayFile(path_, c.blocks);
        auto [result, log] = Load();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log, c.log);
        // Whatever was loaded before a failure stays, and stays initialised.
        EXPECT_EQ(Take().locations.size(), 1u);
        // In the failing cases no ipV4 block was loaded, so the lookup gives "..".
        EXPECT_EQ(Country4(V4("10.1.2.3")), c.country);
        // The org block follows the failing one, so a stop leaves AS 3320 without a name.
        EXPECT_STREQ(LookupASorg(3320), c.org);
    }
}

// A block the container's reader refuses (an array block of 2 bytes) ends
// the reading early: the load fails instead of reporting a whole file.
TEST_F(GeoFileTest, BlockTheReaderRefusesFailsTheLoad) {
    flowFile_t *file = OpenNewFile(path_.c_str(), ZB_CREATOR_ZBPLACE, ZB_COMPRESS_LZ4, 0);
    ASSERT_NE(file, nullptr);
    dataBlock_t *block = WriteBlock(file, nullptr);
    block->type = ZB_BLOCK_ARRAY;
    block->NumRecords = 0;
    // Two bytes cannot even hold the 4-byte array header.
    block->size = 2;
    std::memset(GetCursor(block), 0, 2);
    FlushBlock(file, block);
    ASSERT_EQ(FlushFile(file), 1);
    DisposeFile(file);
    auto [result, log] = Load();
    EXPECT_EQ(result, 0);
    // Only the end of the log is compared, since the reader may log before the loader's summary
    // line.
    std::string last = "Geo database " + path_ + ": read 0 of 1 blocks\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

// Texts read from a file get a terminator in their last byte.
TEST_F(GeoFileTest, LoadedTextsAreTerminated) {
    locationInfo_t location{};
    location.localId = 9;
    // Every text field is filled to its last byte without a terminator, so the loader must supply
    // one.
    std::memset(location.continent, 'C', sizeof(location.continent));
    std::memset(location.country, 'K', sizeof(location.country));
    std::memset(location.city, 'Y', sizeof(location.city));
    asV4Node_t as4 = As4("10.0.0.0", 8, 1, "");
    std::memset(as4.orgName, 'A', sizeof(as4.orgName));
    asV6Node_t as6 = As6("2001:db8::", 32, 2, "");
    std::memset(as6.orgName, 'B', sizeof(as6.orgName));
    asOrgNode_t org = AsOrg(3, "");
    std::memset(org.orgName, 'O', sizeof(org.orgName));
    WriteArrayFile(path_,
                   {Array<locationInfo_t>(1, {location}), Array<ipV4Node_t>(2, {Net4("10.0.0.0", 8, Place(9, 1, 2))}),
                    Array<asV4Node_t>(4, {as4}), Array<asV6Node_t>(5, {as6}), Array<asOrgNode_t>(7, {org})});
    ASSERT_EQ(Load().first, 1);
    // 35 'Y's show a 36-byte city cut by one for the terminator; continent and country keep 3 of
    // their bytes the same way.
    EXPECT_EQ(Location4(V4("10.0.0.1")), "CCC/KKK/" + std::string(35, 'Y') + " long/lat: 2.0000/1.0000");
    // The 96-byte org names keep 95 characters.
    EXPECT_EQ(std::string(LookupV4ASorg(V4("10.0.0.1"))), std::string(95, 'A'));
    EXPECT_EQ(std::string(LookupV6ASorg(V6("2001:db8::1").words)), std::string(95, 'B'));
    EXPECT_EQ(std::string(LookupASorg(3)), std::string(95, 'O'));
}

// ---- Damaged files ------------------------------------------------------------------

TEST_F(GeoFileTest, MissingOrTruncatedFileFails) {
    auto [missing, missingLog] = Load();
    EXPECT_EQ(missing, 0);
    EXPECT_NE(missingLog, "");

    Fill(true);
    ASSERT_EQ(SaveMaxMind(path_.c_str()), 1);
    // Halving the saved file cuts through its blocks.
    fs::resize_file(path_, fs::file_size(path_) / 2);
    auto [result, log] = Load();
    EXPECT_EQ(result, 0);
    EXPECT_NE(log, "");
}

// A file whose blocks end before the count in its header (here: an
// unfinished file, without appendix, cut inside its second block) is not
// the whole database.
TEST_F(GeoFileTest, FileEndingBeforeItsBlockCountFails) {
    Fill(true);
    ASSERT_EQ(SaveMaxMind(path_.c_str()), 1);
    fileHeaderV2_t header{};
    dataBlock_t first{};
    {
        std::ifstream in(path_, std::ios::binary);
        in.read(reinterpret_cast<char *>(&header), sizeof(header));
        in.read(reinterpret_cast<char *>(&first), sizeof(first));
    }
    // Six blocks, as written when AS v6 nodes are present.
    ASSERT_EQ(header.NumBlocks, 6u);
    // With no appendix recorded, the reader has only NumBlocks and the data to go by.
    header.appendixBlocks = 0;
    header.offAppendix = 0;
    {
        std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char *>(&header), sizeof(header));
    }
    // Keeps the header, the whole first block, the second block's header and 20 payload bytes, so
    // exactly one block can be read.
    fs::resize_file(path_, sizeof(header) + sizeof(first) + first.size + sizeof(dataBlock_t) + 20);

    auto [result, log] = Load();
    EXPECT_EQ(result, 0);
    std::string last = "Geo database " + path_ + ": read 1 of 6 blocks\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    EXPECT_EQ(Take().locations.size(), 300u);  // the first block was loaded
}

}  // namespace
