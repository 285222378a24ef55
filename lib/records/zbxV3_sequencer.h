// Shared constants of the record sequencer (not installed).
#ifndef ZB_ZBXV3_SEQUENCER_H
#define ZB_ZBXV3_SEQUENCER_H

#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>

namespace zb {

// The record header's size field is 16 bits wide, so no record, and no
// element, can grow beyond this.
inline constexpr size_t kMaxV3RecordSize = 0xFFFF;

// Space to reserve for the elements of one record of a template whose output
// length varies.
inline constexpr size_t kVarOutRecordReserve = 1024;

// Widest field converted as a number (an IPv6 address); wider fields are
// copied unchanged.
inline constexpr size_t kMaxNumericField = 16;

// Nested sub-template runs allowed at once: the top-level run and 15 nested.
inline constexpr int kMaxSequencerNesting = 16;

// Longest walk around a sequencer ring in search of a template. A ring of
// one exporter holds at most one sequencer per 16-bit template id; the bound
// ends the search even if a caller's list never returns to its start.
inline constexpr uint32_t kMaxRingWalk = 65536;

// How a run handles one entry, decided once at setup. The common numeric
// conversions of a field into an element get a kind of their own, so that a
// run does one dispatch and one load-and-store per field; everything else
// takes the general path.
enum class OpKind : uint8_t {
    kSkip,     // no element, no stack: advance over the field
    kList,     // sub-template list (292) or multi-list (293)
    kGeneral,  // any other entry: the full conversion rules
    kU8ToU8,   // the following: fixed length, element target, no stack
    kBE16ToU16,
    kBE16ToU32,
    kBE32ToU32,
    kBE32ToU64,
    kBE64ToU64,
    kBE128,
    kNumKinds
};

// SequenceOp: the compiled form of one sequence_t entry.
struct SequenceOp {
    OpKind kind;
    uint8_t creates;  // first entry of its extension: creates the element
    uint16_t extensionID;
    uint16_t inputLength;  // fixed length or 0xFFFF
    uint16_t stackID;
    uint32_t offset;  // offsetRel; checked to lie inside the element
    uint16_t outputLength;
    uint16_t copyMode;
    // Fixed layouts only (see SequenceLayout): where the field starts in the
    // input, and where its element starts behind the record's old end.
    uint32_t inOffset;
    uint32_t elementOffset;
};
static_assert(sizeof(SequenceOp) == 24);

// ElementSlot: one element of a fixed layout: where it starts behind the
// record's old end, its extension id and its size.
struct ElementSlot {
    uint32_t offset;
    uint16_t id;
    uint16_t size;
};

// SequenceLayout: what setup knows about every run of a template. A template
// whose fields all have a fixed length and that holds no sub-template list
// has a fixed layout: every run reads the same input bytes and appends the
// same elements at the same places, so a run that has the input and the room
// for all of it can skip the checks per field and per element. When no two
// fields of a fixed layout store into the same bytes, the order of the
// stores does not matter, and the fixed program holds the entries grouped by
// kind (stable, so values reach the stack in template order).
struct SequenceLayout {
    uint32_t fixed;        // 1 for a fixed layout
    uint32_t inLength;     // input bytes of a fixed layout
    uint32_t outLength;    // element bytes of a fixed layout
    uint32_t numElements;  // elements of a fixed layout
    uint32_t grouped;      // 1 if the fixed program is grouped by kind
    uint32_t groupSize[static_cast<int>(OpKind::kNumKinds)];
};

// Behind the entries, in the same allocation so that ClearSequencer releases
// it all, SetupSequencer stores: the layout, the ops in template order, the
// fixed program (the ops again, perhaps grouped), and the element slots.
static_assert(sizeof(sequence_t) % alignof(SequenceLayout) == 0);
static_assert(sizeof(SequenceLayout) % alignof(SequenceOp) == 0);
static_assert(sizeof(SequenceOp) % alignof(ElementSlot) == 0);

// SequencerProgramSize is the size of that allocation for `count` entries.
inline size_t SequencerProgramSize(size_t count) {
    return count * sizeof(sequence_t) + sizeof(SequenceLayout) + 2 * count * sizeof(SequenceOp) +
           MAXEXTENSIONS * sizeof(ElementSlot);
}

inline const SequenceLayout *SequenceLayoutOf(const sequencer_t *s) {
    return reinterpret_cast<const SequenceLayout *>(s->sequenceTable + s->numSequences);
}

inline const SequenceOp *SequenceOps(const sequencer_t *s) {
    return reinterpret_cast<const SequenceOp *>(SequenceLayoutOf(s) + 1);
}

inline const SequenceOp *FixedProgram(const sequencer_t *s) { return SequenceOps(s) + s->numSequences; }

inline const ElementSlot *ElementSlots(const sequencer_t *s) {
    return reinterpret_cast<const ElementSlot *>(FixedProgram(s) + s->numSequences);
}

}  // namespace zb

#endif
