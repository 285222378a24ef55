// DumpEngine: the elements of a compiled filter in readable form.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "filter/engine.h"

using namespace zb;

namespace {

// DumpData prints an element's operand. For the list comparisons, `data` carries a pointer to the
// set, and each member is printed as 16 hex digits. Any other non-zero `data` is printed as a
// number, and zero prints nothing.
void DumpData(const filterElement_t &e) {
    if (e.data == 0) return;
    const void *pointer = reinterpret_cast<const void *>(static_cast<uintptr_t>(e.data));
    if (e.comp == CMP_U64LIST) {
        for (uint64_t value : static_cast<const U64Set *>(pointer)->Values()) std::printf("%.16" PRIx64 " \n", value);
    } else if (e.comp == CMP_IPLIST) {
        for (const ipNode_t &node : static_cast<const IPSet *>(pointer)->Entries())
            std::printf("value: %.16" PRIx64 " %.16" PRIx64 " mask: %.16" PRIx64 " %.16" PRIx64 "\n", node.ip[0],
                        node.ip[1], node.mask[0], node.mask[1]);
    } else {
        std::printf("Data: %" PRIu64 " - %" PRIu64 "\n", e.data, e.data);
    }
}

}  // namespace

// DumpEngine prints a header line and then one entry per element. The loop starts at index 1
// because entry 0 of the array holds no element. A null engine prints nothing.
void DumpEngine(const filterEngine_t *engine) {
    if (engine == nullptr) return;
    std::printf("StartNode: %i Engine: %s\n", static_cast<int>(engine->startNode),
                engine->extended ? "Extended" : "Fast");
    // The engine's own array: clones and later compilations leave it as it is.
    const std::vector<filterElement_t> &elements = engine->program->elements;
    auto count = static_cast<uint32_t>(elements.size());
    for (uint32_t i = 1; i < count; i++) {
        const filterElement_t &e = elements[i];
        const char *label = e.label != nullptr ? e.label : "<none>";
        std::printf("Index: %u, ExtID: %u, Offset: %u, Length: %u, Value: %.16" PRIx64
                    ", Superblock: %u, Numblocks: %u, %sOnTrue: %u, %sOnFalse: %u Comp: %u Function: %s, Label: %s\n",
                    i, e.extID, e.offset, e.length, e.value, e.superblock, e.numblocks, e.invert ? "!" : "", e.OnTrue,
                    e.invert ? "!" : "", e.OnFalse, e.comp, e.fname, label);
        // The check comes after the element is printed, so the faulty entry is visible. A link
        // equal to or above `count` names no element. Flushing stdout first keeps the dump ahead
        // of the message on stderr.
        if (e.OnTrue >= count || e.OnFalse >= count) {
            std::fflush(stdout);
            std::fprintf(stderr, "Tree pointer out of range for index %u. *** ABORT ***\n", i);
            std::exit(255);
        }
        DumpData(e);
        std::printf("\tBlocks: ");
        for (uint32_t block : e.blocklist) std::printf("%i ", static_cast<int>(block));
        std::printf("\n");
    }
    // `count - 1` leaves out the empty entry 0. For example, an array of 4 entries reports 3.
    std::printf("NumBlocks: %i\n", static_cast<int>(count - 1));
}
