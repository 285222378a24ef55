// Running a compiled sequencer over one input record: reads each field in
// template order, converts it from network byte order and stores it into
// its extension element, creating elements on first use.

#include <zembra/util.h>
#include <zembra/zbxV3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "records/zbxV3_sequencer.h"

namespace zb {
namespace {

// Nesting depth of the runs active on this thread. Per thread, so that
// collectors may convert records on several threads, each with its own
// sequencers.
thread_local int nestLevel = 0;

class NestGuard {
   public:
    NestGuard() : before_(nestLevel++) {}
    ~NestGuard() { nestLevel--; }
    NestGuard(const NestGuard &) = delete;
    NestGuard &operator=(const NestGuard &) = delete;
    int DepthBefore() const { return before_; }

   private:
    int before_;
};

constexpr int kMalformed = -1;
constexpr int kOutputFull = -2;

// One run's view of the output record. `size` and `numElements` mirror the
// record header, which is kept current for nested runs and the caller.
struct Output {
    uint8_t *record;
    size_t capacity;  // bytes usable from `record`, at most kMaxV3RecordSize
    size_t appended;  // bytes of elements this run appended
    size_t size;
    uint16_t numElements;

    void LoadHeader() {
        size = LoadUnaligned<uint16_t>(record + offsetof(recordHeaderV3_t, size));
        numElements = LoadUnaligned<uint16_t>(record + offsetof(recordHeaderV3_t, numElements));
    }
};

// ReadNumber reads a 1- to 8-byte big-endian unsigned number.
inline uint64_t ReadNumber(const uint8_t *p, size_t length) {
    switch (length) {
        case 1:
            return p[0];
        case 2:
            return LoadBE16(p);
        case 3:
            return uint64_t{LoadBE16(p)} << 8 | p[2];
        case 4:
            return LoadBE32(p);
        case 5:
            return uint64_t{LoadBE32(p)} << 8 | p[4];
        case 6:
            return uint64_t{LoadBE32(p)} << 16 | LoadBE16(p + 4);
        case 7:
            return uint64_t{LoadBE32(p)} << 24 | uint64_t{LoadBE16(p + 4)} << 8 | p[6];
        default:
            return LoadBE64(p);
    }
}

// ConvertNumeric handles a fixed field of 1 to 16 bytes: the value goes on the
// stack (first word) and into the element, truncated or zero-extended to the
// output width.
inline void ConvertNumeric(const SequenceOp &entry, const uint8_t *field, size_t length, uint8_t *data,
                           uint64_t *stack) {
    uint64_t value[2] = {0, 0};
    if (length <= 8) {
        value[0] = ReadNumber(field, length);
    } else if (length == 16) {
        value[0] = LoadBE64(field);
        value[1] = LoadBE64(field + 8);
    } else {
        std::memcpy(value, field, length);
    }
    if (stack && entry.stackID) stack[entry.stackID] = value[0];
    if (!data) return;
    uint8_t *target = data + entry.offset;
    switch (entry.outputLength) {
        case 0:
            break;
        case 1:
            *target = static_cast<uint8_t>(value[0]);
            break;
        case 2:
            StoreUnaligned(target, static_cast<uint16_t>(value[0]));
            break;
        case 4:
            StoreUnaligned(target, static_cast<uint32_t>(value[0]));
            break;
        case 8:
            StoreUnaligned(target, value[0]);
            break;
        case 16:
            StoreUnaligned(target, value[0]);
            StoreUnaligned(target + 8, value[1]);
            break;
        default:
            // Odd widths take the low bytes of the number, in host order.
            std::memcpy(target, value, std::min<size_t>(length, entry.outputLength));
            break;
    }
}

// CreateElement appends a zeroed element of extension `id` sized for `entry`
// and field length `length`. Returns its data, or nullptr if the buffer or the
// record size limit has no room.
uint8_t *CreateElement(const sequencer_t *s, const SequenceOp &op, size_t length, Output *out) {
    const uint16_t id = op.extensionID;
    const size_t size = s->extSize[id] + (op.outputLength == SEQ_VARLENGTH ? length : 0);
    if (size > out->capacity || out->size > out->capacity - size) return nullptr;
    uint8_t *element = out->record + out->size;
    std::memset(element, 0, size);
    StoreUnaligned(element + offsetof(elementHeader_t, type), extensionTable[id].id);
    StoreUnaligned(element + offsetof(elementHeader_t, length), static_cast<uint16_t>(size));
    out->size += size;
    out->numElements++;
    out->appended += size;
    StoreUnaligned(out->record + offsetof(recordHeaderV3_t, size), static_cast<uint16_t>(out->size));
    StoreUnaligned(out->record + offsetof(recordHeaderV3_t, numElements), out->numElements);
    return element + sizeof(elementHeader_t);
}

int Run(sequencer_t *s, const uint8_t *in, size_t inSize, uint8_t *record, size_t outSize, uint64_t *stack);

// FindTemplate searches the ring of `s`, starting at `s`, for templateID.
sequencer_t *FindTemplate(sequencer_t *s, uint16_t templateID) {
    sequencer_t *candidate = s;
    for (uint32_t step = 0; candidate && step < kMaxRingWalk; step++) {
        if (candidate->templateID == templateID) return candidate;
        candidate = candidate->next;
        if (candidate == s) break;
    }
    return nullptr;
}

// RunSubTemplates processes an IPFIX subTemplateList (292) or
// subTemplateMultiList (293) field: each list entry whose template the ring
// holds is converted by a nested run into the same record.
int RunSubTemplates(sequencer_t *s, uint16_t inputType, const uint8_t *field, size_t length, uint8_t *record,
                    size_t outSize, uint64_t *stack) {
    if (length == 0) return kMalformed;
    // The first byte, the list semantic, says nothing the conversion needs.
    const uint8_t *p = field + 1;
    size_t remaining = length - 1;
    if (inputType == SEQ_SUBTEMPLATE_LIST) {
        if (remaining < 2) return kMalformed;
        sequencer_t *sub = FindTemplate(s, LoadBE16(p));
        // Only the first record of the list is converted: one run per list.
        return sub ? Run(sub, p + 2, remaining - 2, record, outSize, stack) : 0;
    }
    constexpr size_t kEntryHeader = 4;  // template id and entry length, u16 each
    if (remaining <= kEntryHeader) return 0;
    // Bounded: every entry consumes at least its 4 header bytes.
    while (remaining > kEntryHeader) {
        const uint16_t templateID = LoadBE16(p);
        const size_t entryLength = LoadBE16(p + 2);
        // An entry length below its own header would never advance.
        if (entryLength < kEntryHeader || entryLength > remaining) return kMalformed;
        if (sequencer_t *sub = FindTemplate(s, templateID)) {
            const int result = Run(sub, p + kEntryHeader, entryLength - kEntryHeader, record, outSize, stack);
            if (result != 0) return result;
        }
        p += entryLength;
        remaining -= entryLength;
    }
    return 0;
}

int ReadBeyondInput() {
    LogError("SequencerRun() ERROR - Attempt to read beyond input stream size");
    return kMalformed;
}

// ElementData returns the data of the element `op` stores into: the entry
// that creates the element appends it; later entries find it in `data`.
// Returns nullptr if the output has no room for a new element.
inline uint8_t *ElementData(sequencer_t *s, const SequenceOp &op, size_t length, uint8_t **data, Output *out) {
    if (!op.creates) return data[op.extensionID];
    uint8_t *element = CreateElement(s, op, length, out);
    if (element) {
        data[op.extensionID] = element;
        s->offsetCache[op.extensionID] = element;
    }
    return element;
}

// StoreGeneral applies the full conversion rules to one field.
void StoreGeneral(const SequenceOp &op, const uint8_t *field, size_t length, uint8_t *data, uint64_t *stack) {
    if (length == 0) return;
    if (op.inputLength == SEQ_VARLENGTH || length > kMaxNumericField || op.copyMode == SEQ_COPY_RAW) {
        if (data) {
            const size_t width = op.outputLength == SEQ_VARLENGTH ? length : op.outputLength;
            std::memcpy(data + op.offset, field, std::min(length, width));
        }
        return;
    }
    ConvertNumeric(op, field, length, data, stack);
}

// StoreFast handles the kinds that convert a fixed-length number into an
// element field of the common widths.
inline void StoreFast(OpKind kind, const uint8_t *field, uint8_t *target) {
    switch (kind) {
        case OpKind::kU8ToU8:
            *target = field[0];
            break;
        case OpKind::kBE16ToU16:
            StoreUnaligned(target, LoadBE16(field));
            break;
        case OpKind::kBE16ToU32:
            StoreUnaligned(target, uint32_t{LoadBE16(field)});
            break;
        case OpKind::kBE32ToU32:
            StoreUnaligned(target, LoadBE32(field));
            break;
        case OpKind::kBE32ToU64:
            StoreUnaligned(target, uint64_t{LoadBE32(field)});
            break;
        case OpKind::kBE64ToU64:
            StoreUnaligned(target, LoadBE64(field));
            break;
        case OpKind::kBE128:
            StoreUnaligned(target, LoadBE64(field));
            StoreUnaligned(target + 8, LoadBE64(field + 8));
            break;
        default:
            break;
    }
}

// FieldTarget: where a fixed-layout op stores, behind the record's old end.
inline uint8_t *FieldTarget(uint8_t *base, const SequenceOp &op) {
    return base + op.elementOffset + sizeof(elementHeader_t) + op.offset;
}

inline uint8_t *FixedElementData(uint8_t *base, const SequenceOp &op) {
    return op.extensionID ? base + op.elementOffset + sizeof(elementHeader_t) : nullptr;
}

// StoreGroup runs `count` ops of kind K: one tight loop per kind.
template <OpKind K>
inline const SequenceOp *StoreGroup(const SequenceOp *op, uint32_t count, const uint8_t *in, uint8_t *base) {
    for (; count != 0; --count, ++op) StoreFast(K, in + op->inOffset, FieldTarget(base, *op));
    return op;
}

// RunFixed converts a record of a fixed-layout template when the input and
// the output hold all of it: all elements zeroed and headed at once, then
// the stores, grouped by kind when their order does not matter. The result
// is the same as that of the field-by-field loop.
void RunFixed(sequencer_t *s, const SequenceLayout &layout, const uint8_t *in, Output *out, uint64_t *stack) {
    uint8_t *const base = out->record + out->size;
    std::memset(base, 0, layout.outLength);
    const ElementSlot *const slots = ElementSlots(s);
    for (uint32_t i = 0; i < layout.numElements; i++) {
        uint8_t *const element = base + slots[i].offset;
        StoreUnaligned(element + offsetof(elementHeader_t, type), slots[i].id);
        StoreUnaligned(element + offsetof(elementHeader_t, length), slots[i].size);
        s->offsetCache[slots[i].id] = element + sizeof(elementHeader_t);
    }

    const SequenceOp *op = FixedProgram(s);
    const uint32_t count = s->numSequences;
    if (layout.grouped) {
        auto size = [&layout](OpKind kind) { return layout.groupSize[static_cast<int>(kind)]; };
        op += size(OpKind::kSkip);  // skip entries store nothing
        for (uint32_t n = size(OpKind::kGeneral); n != 0; --n, ++op) {
            StoreGeneral(*op, in + op->inOffset, op->inputLength, FixedElementData(base, *op), stack);
        }
        op = StoreGroup<OpKind::kU8ToU8>(op, size(OpKind::kU8ToU8), in, base);
        op = StoreGroup<OpKind::kBE16ToU16>(op, size(OpKind::kBE16ToU16), in, base);
        op = StoreGroup<OpKind::kBE16ToU32>(op, size(OpKind::kBE16ToU32), in, base);
        op = StoreGroup<OpKind::kBE32ToU32>(op, size(OpKind::kBE32ToU32), in, base);
        op = StoreGroup<OpKind::kBE32ToU64>(op, size(OpKind::kBE32ToU64), in, base);
        op = StoreGroup<OpKind::kBE64ToU64>(op, size(OpKind::kBE64ToU64), in, base);
        StoreGroup<OpKind::kBE128>(op, size(OpKind::kBE128), in, base);
    } else {
        for (const SequenceOp *const end = op + count; op != end; ++op) {
            if (op->kind == OpKind::kGeneral) {
                StoreGeneral(*op, in + op->inOffset, op->inputLength, FixedElementData(base, *op), stack);
            } else if (op->kind != OpKind::kSkip) {
                StoreFast(op->kind, in + op->inOffset, FieldTarget(base, *op));
            }
        }
    }
    out->size += layout.outLength;
    out->numElements = static_cast<uint16_t>(out->numElements + layout.numElements);
    out->appended = layout.outLength;
    StoreUnaligned(out->record + offsetof(recordHeaderV3_t, size), static_cast<uint16_t>(out->size));
    StoreUnaligned(out->record + offsetof(recordHeaderV3_t, numElements), out->numElements);
}

int Run(sequencer_t *s, const uint8_t *in, size_t inSize, uint8_t *record, size_t outSize, uint64_t *stack) {
    NestGuard guard;
    if (inSize == 0) return 0;
    if (guard.DepthBefore() >= kMaxSequencerNesting) {
        LogError("SequencerRun() sub template run nested too deeply");
        return kMalformed;
    }
    if (s->numSequences == 0) {
        s->inLength = 0;
        s->outLength = 0;
        return 0;
    }
    if (outSize < sizeof(recordHeaderV3_t)) return kOutputFull;

    Output out{record, std::min(outSize, kMaxV3RecordSize), 0, 0, 0};
    out.LoadHeader();
    const SequenceLayout &layout = *SequenceLayoutOf(s);
    if (layout.fixed && inSize >= layout.inLength && out.size <= out.capacity &&
        layout.outLength <= out.capacity - out.size) {
        RunFixed(s, layout, in, &out, stack);
        s->inLength = layout.inLength;
        s->outLength = out.appended;
        return 0;
    }
    // Otherwise field by field, stopping where the input or the room ends.
    // Element data of this run per extension id. Each slot is written by the
    // entry that creates the element before any later entry reads it, so the
    // array needs no clearing; and being the run's own, a nested run of the
    // same sequencer (a template that lists itself) cannot redirect it.
    uint8_t *data[MAXEXTENSIONS];

    size_t consumed = 0;  // invariant: consumed <= inSize
    // Locals, not fields of *s: byte stores into the record could alias them.
    const SequenceOp *const ops = SequenceOps(s);
    const uint32_t count = s->numSequences;
    for (uint32_t i = 0; i < count; i++) {
        const SequenceOp op = ops[i];
        size_t length = op.inputLength;
        if (length == SEQ_VARLENGTH) {
            // IPFIX variable length: one byte, or 255 and a big-endian u16.
            if (consumed == inSize) return ReadBeyondInput();
            length = in[consumed++];
            if (length == 255) {
                if (inSize - consumed < 2) return ReadBeyondInput();
                length = LoadBE16(in + consumed);
                consumed += 2;
            }
        }
        if (length > inSize - consumed) return ReadBeyondInput();
        const uint8_t *field = in + consumed;
        consumed += length;

        if (op.kind == OpKind::kSkip) continue;
        if (op.kind == OpKind::kList) {
            const int result = RunSubTemplates(s, s->sequenceTable[i].inputType, field, length, record, outSize, stack);
            if (result != 0) return result;
            out.LoadHeader();  // nested runs appended elements
            continue;
        }
        if (op.kind == OpKind::kGeneral) {
            uint8_t *element = nullptr;
            if (op.extensionID != 0) {
                element = ElementData(s, op, length, data, &out);
                if (!element) return kOutputFull;
            }
            StoreGeneral(op, field, length, element, stack);
            continue;
        }
        // The remaining kinds always target an element.
        uint8_t *const element = ElementData(s, op, length, data, &out);
        if (!element) return kOutputFull;
        StoreFast(op.kind, field, element + op.offset);
    }
    s->inLength = consumed;
    s->outLength = out.appended;
    return 0;
}

}  // namespace
}  // namespace zb

int SequencerRun(sequencer_t *sequencer, const void *inBuff, size_t inSize, void *outBuff, size_t outSize,
                 uint64_t *stack) {
    return zb::Run(sequencer, static_cast<const uint8_t *>(inBuff), inSize, static_cast<uint8_t *>(outBuff), outSize,
                   stack);
}
