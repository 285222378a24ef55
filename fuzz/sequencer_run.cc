// Property: SetupSequencer and SequencerRun, with two sequence tables (a
// ring of two templates) and an input record all taken from the fuzz input,
// never read outside the input nor write outside the output buffer, and
// every run, successful or not, leaves a well-formed V3 record behind.
//
// Input layout: byte 0 and 1: entries of tables A and B (each mod 16);
// 8 bytes per entry (see EntryFrom); one byte for the output buffer size;
// the rest is the input record.

#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

constexpr size_t kMaxInput = 8192;
constexpr size_t kMaxEntries = 16;  // per table
constexpr size_t kEntryBytes = 8;
constexpr size_t kStackSlots = 8;
constexpr uint16_t kTemplateA = 256;
constexpr uint16_t kTemplateB = 257;

// EntryFrom decodes one table entry, biased towards the interesting values.
sequence_t EntryFrom(const uint8_t *e) {
    static const uint16_t kTypes[4] = {SEQ_INPUT_SKIP, 1, SEQ_SUBTEMPLATE_LIST, SEQ_SUBTEMPLATE_MULTILIST};
    static const uint16_t kOutLengths[12] = {0, 1, 2, 3, 4, 6, 8, 16, SEQ_VARLENGTH, 5, 20, 9};
    sequence_t entry{};
    entry.inputType = kTypes[e[0] & 3];
    entry.inputLength = (e[1] & 0x80) ? SEQ_VARLENGTH : static_cast<uint16_t>(e[2] % 20);
    entry.copyMode = (e[3] & 1) ? SEQ_COPY_RAW : 0;
    entry.stackID = static_cast<uint16_t>((e[3] >> 1) % kStackSlots);
    entry.extensionID = static_cast<uint16_t>(e[4] % (MAXEXTENSIONS + 3));  // a few invalid ids too
    entry.offsetRel = e[5] % 72;
    entry.outputLength = kOutLengths[e[6] % 12];
    if (e[7] & 1) {
        // Lists and skips as the table builders write them: no output.
        entry.extensionID = 0;
        entry.outputLength = 0;
        entry.stackID = 0;
    }
    return entry;
}

struct Owned {
    sequencer_t sequencer{};
    uint16_t *ids = nullptr;
    ~Owned() {
        ClearSequencer(&sequencer);
        std::free(ids);
    }
};

void Setup(Owned &owned, uint16_t templateID, const uint8_t *entries, size_t count) {
    auto *table = static_cast<sequence_t *>(std::malloc((count + 1) * sizeof(sequence_t)));
    if (!table) std::abort();
    for (size_t i = 0; i < count; i++) table[i] = EntryFrom(entries + i * kEntryBytes);
    owned.sequencer.templateID = templateID;
    owned.ids = SetupSequencer(&owned.sequencer, table, static_cast<uint32_t>(count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > kMaxInput) return 0;
    const size_t countA = data[0] % kMaxEntries;
    const size_t countB = data[1] % kMaxEntries;
    size_t offset = 2;
    const size_t tableBytes = (countA + countB) * kEntryBytes;
    if (size - offset < tableBytes + 1) return 0;

    Owned a;
    Owned b;
    Setup(a, kTemplateA, data + offset, countA);
    Setup(b, kTemplateB, data + offset + countA * kEntryBytes, countB);
    a.sequencer.next = &b.sequencer;
    b.sequencer.next = &a.sequencer;
    offset += tableBytes;

    const size_t outSize = sizeof(recordHeaderV3_t) + size_t{data[offset++]} * 4;
    // Exact-size copies: the sanitizers catch any access past either end.
    std::vector<uint8_t> input(data + offset, data + size);
    std::vector<uint8_t> out(outSize, 0);
    recordHeaderV3_t header{};
    header.type = V3Record;
    header.size = sizeof(header);
    std::memcpy(out.data(), &header, sizeof(header));
    uint64_t stack[kStackSlots] = {};

    SequencerRun(&a.sequencer, input.data(), input.size(), out.data(), out.size(), stack);
    if (VerifyV3Record(out.data()) != 1) std::abort();
    return 0;
}
