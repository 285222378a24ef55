// The exit-node database: the tree stored as array blocks of torNode_t in an
// ordinary container file (docs/exitnode-database.md).
#include <zembra/torlookup.h>
#include <zembra/util.h>
#include <zembra/zbfile.h>

#include <cstring>

#include "exitnode/tortree.h"

namespace zb {
namespace {

static_assert(sizeof(arrayRecordHeader_t) == 4);
static_assert(ZB_TOR_ELEMENT_TYPE == ZB_ELEMENT_TOR_NODE);

// A new block is started once the payload holds this much: the next node
// would no longer fit under the 2 MiB payload limit of every writer. So a
// block holds at most 14563 nodes (4 + 14563 * 144 = 2097076 bytes).
constexpr uint32_t kArrayBlockFull = ZB_WRITE_BUFFSIZE - ZB_TOR_ELEMENT_SIZE;

void StartArrayBlock(dataBlock_t *block) {
    block->type = ZB_BLOCK_ARRAY;
    block->NumRecords = 0;
    arrayRecordHeader_t header{ZB_TOR_ELEMENT_TYPE, ZB_TOR_ELEMENT_SIZE};
    std::memcpy(GetCursor(block), &header, sizeof(header));
    block->size = sizeof(header);
}

void AppendNode(dataBlock_t *block, const torNode_t &node) {
    std::memcpy(static_cast<char *>(GetCursor(block)) + block->size, &node, sizeof(node));
    block->NumRecords++;
    block->size += ZB_TOR_ELEMENT_SIZE;
}

// WriteNodes packs the nodes into array blocks. Returns false if a new block
// could not be had (logged by WriteBlock); `block` is then null.
bool WriteNodes(flowFile_t *file, dataBlock_t *&block, const std::vector<torNode_t> &nodes) {
    for (const torNode_t &node : nodes) {
        if (block->size >= kArrayBlockFull) {
            block = WriteBlock(file, block);
            if (block == nullptr) return false;
            StartArrayBlock(block);
        }
        AppendNode(block, node);
    }
    return true;
}

// LoadArrayBlock inserts the nodes of one block, or skips the block with a
// message when it is not an array of exit nodes in the expected layout.
void LoadArrayBlock(TorTree &tree, dataBlock_t *block) {
    if (block->type != ZB_BLOCK_ARRAY) {
        LogError("Can't process block type %u. Skip block.\n", static_cast<unsigned>(block->type));
        return;
    }
    if (block->size < sizeof(arrayRecordHeader_t)) {
        LogError("Array block of %u bytes has no array header. Skip block.", block->size);
        return;
    }
    const char *payload = static_cast<const char *>(GetCursor(block));
    arrayRecordHeader_t header;
    std::memcpy(&header, payload, sizeof(header));
    size_t calculated = static_cast<size_t>(header.size) * block->NumRecords + sizeof(header);
    if (calculated != block->size) {
        LogError("Array size calculated: %zu != expected: %u for element: %u", calculated, block->size,
                 static_cast<unsigned>(header.type));
        return;
    }
    if (header.type != ZB_TOR_ELEMENT_TYPE) {
        LogError("Skip unknown array element: %u", static_cast<unsigned>(header.type));
        return;
    }
    // Nodes are 144 bytes apart; an array that claims another element size
    // would be read with the wrong stride, so it is not read at all.
    if (header.size != ZB_TOR_ELEMENT_SIZE) {
        LogError("Skip tor node array with element size %u, expected %u", static_cast<unsigned>(header.size),
                 static_cast<unsigned>(ZB_TOR_ELEMENT_SIZE));
        return;
    }
    const char *element = payload + sizeof(header);
    for (uint32_t i = 0; i < block->NumRecords; i++, element += ZB_TOR_ELEMENT_SIZE) {
        torNode_t node;
        std::memcpy(&node, element, sizeof(node));
        if (tree.Find(node.ip) != nullptr) {
            LogError("Duplicate IP node: ip: 0x%x", node.ip);
            continue;
        }
        tree.Insert(node);
    }
}

}  // namespace
}  // namespace zb

int SaveTorTree(const char *fileName) {
    flowFile_t *file = OpenNewFile(fileName, ZB_CREATOR_ZBEXIT, ZB_COMPRESS_LZ4, 0);
    if (file == nullptr) return 0;
    dataBlock_t *block = WriteBlock(file, nullptr);
    // An empty tree is stored as a file without data blocks: an array block
    // without records is one the block reader refuses as corrupt, and the
    // database of an empty directory must load without complaint.
    bool empty = !zb::torTree || zb::torTree->Size() == 0;
    if (block != nullptr && !empty) {
        zb::StartArrayBlock(block);
        if (!zb::WriteNodes(file, block, zb::torTree->SortedNodes())) block = nullptr;
    }
    if (block == nullptr) {
        // Out of block buffers: a database missing nodes must not look
        // complete, so the file is removed.
        DeleteFile(file);
        return 0;
    }
    FlushBlock(file, block);
    int result = FlushFile(file);
    DisposeFile(file);
    return result;
}

int LoadTorTree(const char *fileName) {
    // Building a new tree replaces (and releases) the previous one; lookups
    // must not run while a tree is being loaded.
    zb::torTree = std::make_unique<zb::TorTree>();
    flowFile_t *file = OpenFile(fileName);
    if (file == nullptr) return 0;
    dataBlock_t *block = nullptr;
    while ((block = ReadBlock(file, block)) != nullptr) zb::LoadArrayBlock(*zb::torTree, block);
    DisposeFile(file);
    return 1;
}
