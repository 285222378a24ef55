// Running a compiled sequencer over one input record: reads each field in
// template order, converts it from network byte order and stores it into
// its extension element, creating elements on first use.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "util.h"
#include "zbxV3.h"
#include "zbxV3_sequencer.h"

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

// One run's view of the output record. The element pointers are local to the
// run, so a nested run of the same sequencer (a template that lists itself)
// cannot redirect the stores of the run that contains it.
struct Output {
    uint8_t *record;
    size_t capacity;  // bytes usable from `record`, at most kMaxV3RecordSize
    uint8_t *data[MAXEXTENSIONS];
    size_t appended;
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
inline void ConvertNumeric(const sequence_t &entry, const uint8_t *field, size_t length, uint8_t *data,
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
    uint8_t *target = data + entry.offsetRel;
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
uint8_t *CreateElement(const sequencer_t *s, const sequence_t &entry, size_t length, Output *out) {
    const uint16_t id = entry.extensionID;
    const size_t size = s->extSize[id] + (entry.outputLength == SEQ_VARLENGTH ? length : 0);
    const size_t recordSize = LoadUnaligned<uint16_t>(out->record + offsetof(recordHeaderV3_t, size));
    if (size > out->capacity || recordSize > out->capacity - size) return nullptr;
    uint8_t *element = out->record + recordSize;
    std::memset(element, 0, size);
    StoreUnaligned(element + offsetof(elementHeader_t, type), extensionTable[id].id);
    StoreUnaligned(element + offsetof(elementHeader_t, length), static_cast<uint16_t>(size));
    StoreUnaligned(out->record + offsetof(recordHeaderV3_t, size), static_cast<uint16_t>(recordSize + size));
    const auto numElements = LoadUnaligned<uint16_t>(out->record + offsetof(recordHeaderV3_t, numElements));
    StoreUnaligned(out->record + offsetof(recordHeaderV3_t, numElements), static_cast<uint16_t>(numElements + 1));
    out->appended += size;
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

int Run(sequencer_t *s, const uint8_t *in, size_t inSize, uint8_t *record, size_t outSize, uint64_t *stack) {
    NestGuard guard;
    if (inSize == 0) return 0;
    if (guard.DepthBefore() >= kMaxSequencerNesting) {
        LogError("SequencerRun() sub template run nested too deeply");
        return kMalformed;
    }
    std::memset(s->offsetCache, 0, sizeof(s->offsetCache));
    if (s->numSequences == 0) {
        s->inLength = 0;
        s->outLength = 0;
        return 0;
    }
    if (outSize < sizeof(recordHeaderV3_t)) return kOutputFull;

    Output out;
    out.record = record;
    out.capacity = std::min(outSize, kMaxV3RecordSize);
    std::memset(out.data, 0, sizeof(out.data));
    out.appended = 0;

    size_t consumed = 0;  // invariant: consumed <= inSize
    const sequence_t *const end = s->sequenceTable + s->numSequences;
    for (const sequence_t *entry = s->sequenceTable; entry != end; ++entry) {
        size_t length = entry->inputLength;
        const bool varIn = length == SEQ_VARLENGTH;
        if (varIn) {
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

        if (entry->extensionID == 0 && entry->stackID == 0) {
            if (entry->inputType == SEQ_SUBTEMPLATE_LIST || entry->inputType == SEQ_SUBTEMPLATE_MULTILIST) {
                const int result = RunSubTemplates(s, entry->inputType, field, length, record, outSize, stack);
                if (result != 0) return result;
            }
            continue;
        }

        uint8_t *data = nullptr;
        if (entry->extensionID != 0) {
            data = out.data[entry->extensionID];
            if (!data) {
                data = CreateElement(s, *entry, length, &out);
                if (!data) return kOutputFull;
                out.data[entry->extensionID] = data;
                s->offsetCache[entry->extensionID] = data;
            }
        }
        if (length == 0) continue;

        if (varIn || length > kMaxNumericField || entry->copyMode == SEQ_COPY_RAW) {
            if (data) {
                const size_t width = entry->outputLength == SEQ_VARLENGTH ? length : entry->outputLength;
                std::memcpy(data + entry->offsetRel, field, std::min(length, width));
            }
        } else {
            ConvertNumeric(*entry, field, length, data, stack);
        }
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
