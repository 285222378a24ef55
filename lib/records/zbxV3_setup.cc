// Compiling a sequence table: skip-run merging, element sizes, table checks,
// and the functions around a compiled sequencer.

#include <zembra/util.h>
#include <zembra/zbxV3.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "records/zbxV3_sequencer.h"

namespace zb {
namespace {

bool IsFixedSkip(const sequence_t &entry) {
    return entry.inputType == SEQ_INPUT_SKIP && entry.inputLength != SEQ_VARLENGTH;
}

// MergeSkipRuns folds each run of adjacent fixed-length skip entries into its
// first entry and closes the gaps. Returns the new entry count. A merged
// length stays below 0xFFFF: that value means "variable length", and a 16-bit
// sum must not wrap, so a run too long for one entry continues in the next.
uint32_t MergeSkipRuns(sequence_t *table, uint32_t count) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < count; i++) {
        table[out] = table[i];
        if (IsFixedSkip(table[i])) {
            while (i + 1 < count && IsFixedSkip(table[i + 1]) &&
                   uint32_t{table[out].inputLength} + table[i + 1].inputLength < SEQ_VARLENGTH) {
                table[out].inputLength = static_cast<uint16_t>(table[out].inputLength + table[i + 1].inputLength);
                i++;
            }
        }
        out++;
    }
    return out;
}

// MaxWrite returns how many bytes a run may store for `entry` (fixed
// outputLength), whatever the input: the numeric widths 1, 2, 4, 8 and 16 are
// stored whole, every other store copies at most the field length.
size_t MaxWrite(const sequence_t &entry) {
    const size_t out = entry.outputLength;
    const bool fixedIn = entry.inputLength != SEQ_VARLENGTH;
    const bool numeric = fixedIn && entry.inputLength <= kMaxNumericField && entry.copyMode != SEQ_COPY_RAW;
    if (numeric && (out == 1 || out == 2 || out == 4 || out == 8 || out == 16)) return out;
    return fixedIn && entry.inputLength < out ? entry.inputLength : out;
}

// CheckTable proves that every store of a run lands inside its element: the
// element's data is at least extSize - 4 bytes, plus the field length for a
// variable-length output, which only the entry that creates the element may
// have. Logs the first broken rule and returns false.
bool CheckTable(const sequencer_t *s) {
    bool targeted[MAXEXTENSIONS] = {};
    for (uint32_t i = 0; i < s->numSequences; i++) {
        const sequence_t &entry = s->sequenceTable[i];
        const uint16_t id = entry.extensionID;
        if (id == EXnull) continue;
        const bool creator = !targeted[id];
        targeted[id] = true;
        const size_t dataSize = s->extSize[id] - sizeof(elementHeader_t);
        const size_t width = entry.outputLength == SEQ_VARLENGTH ? 0 : MaxWrite(entry);
        if (entry.outputLength == SEQ_VARLENGTH && !creator) {
            LogError("SetupSequencer: sequence %u: second variable-length output for extension %s", i,
                     extensionTable[id].name);
            return false;
        }
        if (entry.outputLength != 0 && (entry.offsetRel > dataSize || width > dataSize - entry.offsetRel)) {
            LogError("SetupSequencer: sequence %u: field at offset %" PRIu64 " does not fit extension %s", i,
                     entry.offsetRel, extensionTable[id].name);
            return false;
        }
    }
    return true;
}

// SizeElements sets inLength, outLength, extSize and numElements from the
// table. Returns false (logged) for an extension id outside the table or an
// element that would exceed the record size limit.
bool SizeElements(sequencer_t *s) {
    size_t inLength = 0;
    bool varIn = false;
    bool varOut = false;
    for (uint32_t i = 0; i < s->numSequences; i++) {
        sequence_t &entry = s->sequenceTable[i];
        if (entry.inputLength != SEQ_VARLENGTH) {
            inLength += entry.inputLength;
        } else {
            varIn = true;
        }
        const uint16_t id = entry.extensionID;
        if (id >= MAXEXTENSIONS) {
            LogError("SetupSequencer: sequence %u: extension id %u out of range", i, id);
            return false;
        }
        const size_t tableSize = extensionTable[id].size;
        if (entry.outputLength != SEQ_VARLENGTH) {
            s->extSize[id] = static_cast<uint16_t>(tableSize);
        } else if (entry.inputLength != SEQ_VARLENGTH) {
            // A fixed-length input fixes the output too: size the element now.
            entry.outputLength = entry.inputLength;
            if (tableSize + entry.inputLength > kMaxV3RecordSize - sizeof(recordHeaderV3_t)) {
                LogError("SetupSequencer: sequence %u: element of %zu bytes too large", i,
                         tableSize + entry.inputLength);
                return false;
            }
            s->extSize[id] = static_cast<uint16_t>(tableSize + entry.inputLength);
        } else {
            s->extSize[id] = static_cast<uint16_t>(tableSize);
            varOut = true;
        }
    }
    size_t outLength = 0;
    s->numElements = 0;
    for (int id = 1; id < MAXEXTENSIONS; id++) {
        if (s->extSize[id] == 0) continue;
        s->numElements++;
        outLength += s->extSize[id];
    }
    s->inLength = varIn ? 0 : inLength;
    s->outLength = varOut ? 0 : outLength;
    return true;
}

OpKind FastKind(uint16_t inputLength, uint16_t outputLength) {
    switch (inputLength << 8 | outputLength) {
        case 1 << 8 | 1:
            return OpKind::kU8ToU8;
        case 2 << 8 | 2:
            return OpKind::kBE16ToU16;
        case 2 << 8 | 4:
            return OpKind::kBE16ToU32;
        case 4 << 8 | 4:
            return OpKind::kBE32ToU32;
        case 4 << 8 | 8:
            return OpKind::kBE32ToU64;
        case 8 << 8 | 8:
            return OpKind::kBE64ToU64;
        case 16 << 8 | 16:
            return OpKind::kBE128;
        default:
            return OpKind::kGeneral;
    }
}

SequenceOp CompileEntry(const sequence_t &entry, bool creates) {
    SequenceOp op{};
    op.creates = creates ? 1 : 0;
    op.extensionID = entry.extensionID;
    op.inputLength = entry.inputLength;
    op.stackID = entry.stackID;
    // CheckTable proved the offset lies inside an element of at most 64 KiB.
    op.offset = entry.extensionID ? static_cast<uint32_t>(entry.offsetRel) : 0;
    op.outputLength = entry.outputLength;
    op.copyMode = entry.copyMode;
    if (entry.extensionID == 0 && entry.stackID == 0) {
        const bool list = entry.inputType == SEQ_SUBTEMPLATE_LIST || entry.inputType == SEQ_SUBTEMPLATE_MULTILIST;
        op.kind = list ? OpKind::kList : OpKind::kSkip;
    } else if (entry.extensionID != 0 && entry.stackID == 0 && entry.copyMode != SEQ_COPY_RAW &&
               entry.inputLength <= kMaxNumericField) {
        op.kind = FastKind(entry.inputLength, entry.outputLength);
    } else {
        op.kind = OpKind::kGeneral;
    }
    return op;
}

// WriteWidth returns how many bytes `op` stores into its element.
size_t WriteWidth(const sequence_t &entry, const SequenceOp &op) {
    if (op.extensionID == EXnull || op.kind == OpKind::kSkip || op.kind == OpKind::kList) return 0;
    return op.kind == OpKind::kGeneral ? MaxWrite(entry) : op.outputLength;
}

// StoresOverlap tells whether two entries of a fixed layout store into the
// same bytes, which would make their order matter. Without memory for the
// check it answers yes, which only costs speed.
bool StoresOverlap(const sequence_t *table, const SequenceOp *ops, uint32_t count) {
    struct Range {
        size_t begin, end;
    };
    std::unique_ptr<Range[], decltype(&std::free)> ranges(static_cast<Range *>(std::malloc(count * sizeof(Range) + 1)),
                                                          &std::free);
    if (!ranges) return true;
    size_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        const size_t width = WriteWidth(table[i], ops[i]);
        if (width == 0) continue;
        const size_t begin = ops[i].elementOffset + sizeof(elementHeader_t) + ops[i].offset;
        ranges[n++] = Range{begin, begin + width};
    }
    std::sort(ranges.get(), ranges.get() + n, [](const Range &a, const Range &b) { return a.begin < b.begin; });
    for (size_t i = 1; i < n; i++) {
        if (ranges[i].begin < ranges[i - 1].end) return true;
    }
    return false;
}

// BuildFixedProgram fills the fixed program and the element slots of a
// fixed layout.
void BuildFixedProgram(const sequencer_t *s, SequenceLayout *layout, const SequenceOp *ops, SequenceOp *program,
                       ElementSlot *slots) {
    const uint32_t count = s->numSequences;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (!ops[i].creates) continue;
        const uint16_t id = ops[i].extensionID;
        slots[n++] = ElementSlot{ops[i].elementOffset, extensionTable[id].id, s->extSize[id]};
    }
    layout->grouped = StoresOverlap(s->sequenceTable, ops, count) ? 0 : 1;
    if (!layout->grouped) {
        std::copy(ops, ops + count, program);
        return;
    }
    std::copy(ops, ops + count, program);
    std::stable_sort(program, program + count,
                     [](const SequenceOp &a, const SequenceOp &b) { return a.kind < b.kind; });
    for (uint32_t i = 0; i < count; i++) layout->groupSize[static_cast<int>(ops[i].kind)]++;
}

// CompileOps appends the layout, the ops and the fixed program behind the
// entries (moving the table if the allocation must). Returns false after
// logging if memory runs out.
bool CompileOps(sequencer_t *s) {
    const size_t entries = size_t{s->numSequences} * sizeof(sequence_t);
    auto *table = static_cast<sequence_t *>(std::realloc(s->sequenceTable, SequencerProgramSize(s->numSequences)));
    if (!table) {
        LogError("SetupSequencer: realloc() error in %s line %d: %s", "zbxV3", __LINE__, std::strerror(errno));
        return false;
    }
    s->sequenceTable = table;
    auto *layout = reinterpret_cast<SequenceLayout *>(reinterpret_cast<uint8_t *>(table) + entries);
    auto *ops = reinterpret_cast<SequenceOp *>(layout + 1);
    auto *program = ops + s->numSequences;
    auto *slots = reinterpret_cast<ElementSlot *>(program + s->numSequences);

    bool fixed = true;
    size_t inOffset = 0;
    size_t outOffset = 0;
    uint32_t elements = 0;
    uint32_t elementOffset[MAXEXTENSIONS] = {};
    bool created[MAXEXTENSIONS] = {};
    for (uint32_t i = 0; i < s->numSequences; i++) {
        const uint16_t id = table[i].extensionID;
        const bool creates = id != EXnull && !created[id];
        ops[i] = CompileEntry(table[i], creates);
        created[id] = true;
        if (creates) {
            elementOffset[id] = static_cast<uint32_t>(outOffset);
            outOffset += s->extSize[id];
            elements++;
        }
        ops[i].elementOffset = elementOffset[id];
        ops[i].inOffset = static_cast<uint32_t>(inOffset);
        if (table[i].inputLength == SEQ_VARLENGTH || ops[i].kind == OpKind::kList) fixed = false;
        if (table[i].inputLength != SEQ_VARLENGTH) inOffset += table[i].inputLength;
    }
    // Beyond these sizes no run can take the shortcut anyway.
    if (inOffset > UINT32_MAX || outOffset > kMaxV3RecordSize) fixed = false;
    *layout = SequenceLayout{};
    if (fixed) {
        layout->fixed = 1;
        layout->inLength = static_cast<uint32_t>(inOffset);
        layout->outLength = static_cast<uint32_t>(outOffset);
        layout->numElements = elements;
        BuildFixedProgram(s, layout, ops, program, slots);
    }
    return true;
}

}  // namespace
}  // namespace zb

uint16_t *SetupSequencer(sequencer_t *sequencer, sequence_t *sequenceTable, uint32_t numSequences) {
    std::memset(sequencer->extSize, 0, sizeof(sequencer->extSize));
    sequencer->sequenceTable = sequenceTable;
    sequencer->numSequences = sequenceTable ? zb::MergeSkipRuns(sequenceTable, numSequences) : 0;
    sequencer->numElements = 0;
    sequencer->inLength = 0;
    sequencer->outLength = 0;

    if (!zb::SizeElements(sequencer) || !zb::CheckTable(sequencer) || !zb::CompileOps(sequencer)) {
        // The table stays with the sequencer for ClearSequencer, but without
        // entries no run can store through it.
        sequencer->numSequences = 0;
        sequencer->numElements = 0;
        sequencer->inLength = 0;
        sequencer->outLength = 0;
        std::memset(sequencer->extSize, 0, sizeof(sequencer->extSize));
        return nullptr;
    }

    // malloc(0) may return NULL, which would read as a failure.
    auto *ids = static_cast<uint16_t *>(std::malloc((sequencer->numElements + 1) * sizeof(uint16_t)));
    if (!ids) {
        LogError("SetupSequencer: malloc() error in %s line %d: %s", "zbxV3", __LINE__, std::strerror(errno));
        return nullptr;
    }
    uint32_t n = 0;
    for (uint16_t id = 1; id < MAXEXTENSIONS; id++) {
        if (sequencer->extSize[id] != 0) ids[n++] = id;
    }
    return ids;
}

void ClearSequencer(sequencer_t *sequencer) {
    if (!sequencer) return;
    std::free(sequencer->sequenceTable);
    std::memset(sequencer, 0, sizeof(*sequencer));
}

size_t CalcOutRecordSize(const sequencer_t *sequencer) {
    // After a run, outLength holds what that run appended, which for a
    // template with variable output says nothing about the next record.
    for (uint32_t i = 0; i < sequencer->numSequences; i++) {
        if (sequencer->sequenceTable[i].outputLength == SEQ_VARLENGTH) return zb::kVarOutRecordReserve;
    }
    return sequencer->outLength != 0 ? sequencer->outLength : zb::kVarOutRecordReserve;
}

void PrintSequencer(const sequencer_t *sequencer) {
    std::printf("TemplateID       : %u\n", sequencer->templateID);
    std::printf("Max elements     : %i\n", MAXEXTENSIONS);
    std::printf("Num elements     : %u\n", sequencer->numElements);
    std::printf("Num sequences    : %u\n", sequencer->numSequences);
    std::printf("Has VarInLength  : %s\n", sequencer->inLength == 0 ? "true" : "false");
    std::printf("Has VarOutLength : %s\n", sequencer->outLength == 0 ? "true" : "false");
    std::printf("Inlength         : %zu\n", sequencer->inLength);
    std::printf("Outlength        : %zu\n", sequencer->outLength);
    std::printf("Sequences\n");
    for (uint32_t i = 0; i < sequencer->numSequences; i++) {
        const sequence_t &entry = sequencer->sequenceTable[i];
        const char *name = entry.extensionID < MAXEXTENSIONS ? extensionTable[entry.extensionID].name : "unknown";
        std::printf("[%u] inputType: %u, inputLength: %d, extension: %s(%u), outputLength: %u, offsetRel: %" PRIu64
                    ", stackID: %u\n",
                    i, entry.inputType, entry.inputLength, name, entry.extensionID, entry.outputLength, entry.offsetRel,
                    entry.stackID);
    }
    std::printf("\n");
}
