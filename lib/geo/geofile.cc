// The geo database file: the six collections stored as array blocks of
// their element records in an ordinary container file
// (docs/geo-database.md).
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cstring>

#include "geo/geodb.h"

namespace zb::geo {
namespace {

static_assert(sizeof(arrayRecordHeader_t) == 4);

// ArrayWriter packs the elements of one collection into array blocks. A
// block is handed to the writers once its payload has reached 2 MiB minus
// one element, so no payload reaches 2 MiB (a block then holds, for
// instance, 43690 locations: 4 + 43690 * 48 = 2097124 bytes).
class ArrayWriter {
   public:
    ArrayWriter(flowFile_t *file, uint16_t type, uint16_t size) : file_(file), type_(type), size_(size) {}
    ArrayWriter(const ArrayWriter &) = delete;
    ArrayWriter &operator=(const ArrayWriter &) = delete;
    ~ArrayWriter() { FreeDataBlock(block_); }

    // Append copies one element. Returns false if no new block could be had
    // (logged by the container).
    bool Append(const void *element) {
        if (block_ != nullptr && block_->size >= ZB_WRITE_BUFFSIZE - size_) {
            block_ = WriteBlock(file_, block_);
            if (block_ == nullptr) return false;
            Start();
        } else if (block_ == nullptr) {
            block_ = WriteBlock(file_, nullptr);
            if (block_ == nullptr) return false;
            Start();
        }
        std::memcpy(static_cast<char *>(GetCursor(block_)) + block_->size, element, size_);
        block_->NumRecords++;
        block_->size += size_;
        return true;
    }

    // Finish hands over the last block; a collection without elements
    // writes no block at all (an empty data block is invalid).
    void Finish() {
        if (block_ != nullptr && block_->NumRecords > 0)
            FlushBlock(file_, block_);
        else
            FreeDataBlock(block_);
        block_ = nullptr;
    }

   private:
    void Start() {
        block_->type = ZB_BLOCK_ARRAY;
        block_->NumRecords = 0;
        arrayRecordHeader_t header{type_, size_};
        std::memcpy(GetCursor(block_), &header, sizeof(header));
        block_->size = sizeof(header);
    }

    flowFile_t *file_;
    uint16_t type_;
    uint16_t size_;
    dataBlock_t *block_ = nullptr;
};

template <typename Element>
bool WriteCollection(flowFile_t *file, uint16_t type, const Element *(*next)(int)) {
    ArrayWriter writer(file, type, sizeof(Element));
    for (const Element *element = next(1); element != nullptr; element = next(0)) {
        if (!writer.Append(element)) return false;
    }
    writer.Finish();
    return true;
}

bool WriteAll(flowFile_t *file) {
    return WriteCollection(file, ZB_ELEMENT_LOCATION_INFO, NextLocation) &&
           WriteCollection(file, ZB_ELEMENT_IPV4_NODE, NextIPv4Node) &&
           WriteCollection(file, ZB_ELEMENT_IPV6_NODE, NextIPv6Node) &&
           WriteCollection(file, ZB_ELEMENT_ASV4_NODE, NextasV4Node) &&
           WriteCollection(file, ZB_ELEMENT_ASV6_NODE, NextasV6Node) &&
           WriteCollection(file, ZB_ELEMENT_ASORG_NODE, NextasOrgNode);
}

// LoadArray passes the elements of one array to their Load function after
// checking that they have the layout this build writes.
template <typename Element>
bool LoadArray(const char *name, uint16_t elementSize, const char *elements, uint32_t count,
               void (*load)(const Element *, uint32_t)) {
    if (elementSize != sizeof(Element)) {
        LogError("Size check failed for %s - rebuild zembra geo DB", name);
        return false;
    }
    load(reinterpret_cast<const Element *>(elements), count);
    return true;
}

// LoadBlock inserts the elements of one block. Returns false when the load
// has to stop; blocks of other kinds are skipped with a message.
bool LoadBlock(dataBlock_t *block) {
    if (block->type != ZB_BLOCK_ARRAY) {
        LogError("Can't process block type %u. Skip block.\n", static_cast<unsigned>(block->type));
        return true;
    }
    const char *payload = static_cast<const char *>(GetCursor(block));
    if (block->size < sizeof(arrayRecordHeader_t)) {
        LogError("Array block of %u bytes has no array header", block->size);
        return false;
    }
    arrayRecordHeader_t header;
    std::memcpy(&header, payload, sizeof(header));
    size_t calculated = sizeof(header) + static_cast<size_t>(block->NumRecords) * header.size;
    if (calculated != block->size) {
        LogError("Array size calculated: %zu != expected: %u for element: %u", calculated, block->size,
                 static_cast<unsigned>(header.type));
        return false;
    }
    const char *elements = payload + sizeof(header);
    uint32_t count = block->NumRecords;
    switch (header.type) {
        case ZB_ELEMENT_LOCATION_INFO:
            return LoadArray("locationInfo", header.size, elements, count, LoadLocalInfo);
        case ZB_ELEMENT_IPV4_NODE:
            return LoadArray("ipV4Node", header.size, elements, count, LoadIPv4Tree);
        case ZB_ELEMENT_IPV6_NODE:
            return LoadArray("ipV6Node", header.size, elements, count, LoadIPv6Tree);
        case ZB_ELEMENT_ASV4_NODE:
            return LoadArray("asV4Node", header.size, elements, count, LoadASV4Tree);
        case ZB_ELEMENT_ASV6_NODE:
            return LoadArray("asV6Node", header.size, elements, count, LoadASV6Tree);
        case ZB_ELEMENT_ASORG_NODE:
            return LoadArray("asOrgNode", header.size, elements, count, LoadASorgTree);
        default:
            LogError("Skip unknown array element: %u", static_cast<unsigned>(header.type));
            return true;
    }
}

}  // namespace
}  // namespace zb::geo

int SaveMaxMind(const char *fileName) {
    if (fileName == nullptr) return 0;
    // Without a database there is nothing to save; an empty file would pass
    // for an empty database.
    if (zb::geo::Ready() == nullptr) {
        LogError("No geo database to save into %s", fileName);
        return 0;
    }
    flowFile_t *file = OpenNewFile(fileName, ZB_CREATOR_ZBPLACE, ZB_COMPRESS_LZ4, 0);
    if (file == nullptr) {
        LogError("OpenNewFile(%s) failed", fileName);
        return 0;
    }
    if (!zb::geo::WriteAll(file)) {
        // Out of block buffers: a database missing elements must not look
        // complete, so the file is removed.
        DeleteFile(file);
        return 0;
    }
    int result = FlushFile(file);
    DisposeFile(file);
    return result;
}

int LoadMaxMind(const char *fileName) {
    if (!Init_MaxMind() || fileName == nullptr) return 0;
    flowFile_t *file = OpenFile(fileName);
    if (file == nullptr) return 0;
    uint32_t expected = file->fileHeader->NumBlocks;
    uint32_t blocks = 0;
    dataBlock_t *block = nullptr;
    while ((block = ReadBlock(file, block)) != nullptr) {
        blocks++;
        if (!zb::geo::LoadBlock(block)) {
            FreeDataBlock(block);
            DisposeFile(file);
            return 0;
        }
    }
    DisposeFile(file);
    // The reader stops early on a damaged or truncated file; what was read
    // then is not the whole database.
    if (blocks < expected) {
        LogError("Geo database %s: read %u of %u blocks", fileName, blocks, expected);
        return 0;
    }
    return 1;
}
