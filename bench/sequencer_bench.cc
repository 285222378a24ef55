// SequencerRun on a realistic NetFlow v9 template (24 fields), against a
// hand-written converter for the same fixed template that loads each field
// big-endian straight into the same V3 layout. Both produce identical
// records (checked before measuring); the ratio of their times per record is
// what matters.

#include <benchmark/benchmark.h>
#include <zembra/zbxV3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/records/netflow_v9_template.h"
#include "common/bytes.h"

namespace {

// Record i of the inputs starts at i * kNetflowV9RecordLength, and both timed loops wrap back to
// the first record after this many.
constexpr size_t kRecords = 1024;  // distinct input records, cycled
// Room for one output record. HandConvert returns -2 when the current record size plus its
// elements would not fit.
constexpr size_t kOutSize = 256;

// Builds all records back to back in one buffer. Each record changes the source address, port,
// counters and flags, so successive iterations do not convert identical bytes.
std::vector<uint8_t> Inputs() {
    std::vector<uint8_t> inputs;
    zbtest::NetflowV9Flow f = zbtest::SampleNetflowV9Flow();
    for (size_t i = 0; i < kRecords; i++) {
        f.srcAddr += 1;
        f.srcPort = static_cast<uint16_t>(1024 + i);
        f.packets = static_cast<uint32_t>(i * 3);
        f.bytes = static_cast<uint32_t>(i * 1500);
        f.tcpFlags = static_cast<uint8_t>(i);
        zbtest::EncodeNetflowV9(f, inputs);
    }
    return inputs;
}

// Writes a zeroed V3 header whose size is just the header itself. Both converters append after the
// size they find in the record, so every conversion must start from this reset or elements would
// pile onto the previous record.
void ResetRecord(uint8_t *out) {
    recordHeaderV3_t header{};
    header.type = V3Record;
    header.size = sizeof(header);
    std::memcpy(out, &header, sizeof(header));
}

// Element header: type, then length, each stored unaligned in host order. The element's payload is
// stored at p + 4.
void PutElement(uint8_t *p, uint16_t type, uint16_t length) {
    zb::StoreUnaligned(p, type);
    zb::StoreUnaligned(p + 2, length);
}

// HandConvert is what a programmer writes for exactly this template.
int HandConvert(const uint8_t *in, size_t inSize, uint8_t *out, size_t outSize, uint64_t *stack) {
    // Total bytes of the seven elements. It is used both for the room check and for the new record
    // size.
    constexpr size_t kElements = EXipv4FlowSize + EXipNextHopV4Size + EXflowMiscSize + EXgenericFlowSize +
                                 EXasRoutingSize + EXbgpNextHopV4Size + EXcntFlowSize;
    // A short input gives -1 and too little room gives -2. Both return before anything is written
    // to out.
    if (inSize < zbtest::kNetflowV9RecordLength) return -1;
    // Right after ResetRecord this is sizeof(recordHeaderV3_t), so the first element follows the
    // header directly.
    const uint16_t size = zb::LoadUnaligned<uint16_t>(out + 2);
    if (size + kElements > outSize) return -2;
    uint8_t *p = out + size;

    // Input offsets are fixed by the template: every field is read big-endian from its place, for
    // example the two addresses at 0 and 4 and the 64-bit out counters at 56 and 64.
    const EXipv4Flow_t v4{zb::LoadBE32(in), zb::LoadBE32(in + 4)};
    PutElement(p, EXipv4Flow, EXipv4FlowSize);
    zb::StoreUnaligned(p + 4, v4);
    p += EXipv4FlowSize;

    PutElement(p, EXipNextHopV4, EXipNextHopV4Size);
    zb::StoreUnaligned(p + 4, EXipNextHopV4_t{zb::LoadBE32(in + 8)});
    p += EXipNextHopV4Size;

    EXflowMisc_t misc{};
    misc.input = zb::LoadBE16(in + 12);
    misc.output = zb::LoadBE16(in + 14);
    misc.srcMask = in[48];
    misc.dstMask = in[49];
    misc.dir = in[54];
    PutElement(p, EXflowMisc, EXflowMiscSize);
    zb::StoreUnaligned(p + 4, misc);
    p += EXflowMiscSize;

    EXgenericFlow_t generic{};
    generic.inPackets = zb::LoadBE32(in + 16);
    generic.inBytes = zb::LoadBE32(in + 20);
    // The first and last switched times go into the caller's stack array rather than into the
    // record, so SameRecords compares that array too.
    stack[zbtest::kStackFirstSwitched] = zb::LoadBE32(in + 24);
    stack[zbtest::kStackLastSwitched] = zb::LoadBE32(in + 28);
    generic.srcPort = zb::LoadBE16(in + 32);
    generic.dstPort = zb::LoadBE16(in + 34);
    generic.tcpFlags = in[37];
    generic.proto = in[38];
    generic.srcTos = in[39];
    generic.fwdStatus = in[55];
    PutElement(p, EXgenericFlow, EXgenericFlowSize);
    zb::StoreUnaligned(p + 4, generic);
    p += EXgenericFlowSize;

    PutElement(p, EXasRouting, EXasRoutingSize);
    zb::StoreUnaligned(p + 4, EXasRouting_t{zb::LoadBE32(in + 40), zb::LoadBE32(in + 44)});
    p += EXasRoutingSize;

    PutElement(p, EXbgpNextHopV4, EXbgpNextHopV4Size);
    zb::StoreUnaligned(p + 4, EXbgpNextHopV4_t{zb::LoadBE32(in + 50)});
    p += EXbgpNextHopV4Size;

    EXcntFlow_t cnt{};
    cnt.outBytes = zb::LoadBE64(in + 56);
    cnt.outPackets = zb::LoadBE64(in + 64);
    PutElement(p, EXcntFlow, EXcntFlowSize);
    // Last element, so p is not advanced.
    zb::StoreUnaligned(p + 4, cnt);

    // Raises the size by the element bytes and the count at out + 4 by 7, one per element. The
    // count is read back first, so a record that already holds elements keeps them counted.
    zb::StoreUnaligned(out + 2, static_cast<uint16_t>(size + kElements));
    zb::StoreUnaligned(out + 4, static_cast<uint16_t>(zb::LoadUnaligned<uint16_t>(out + 4) + 7));
    return 0;
}

// Copies the template's sequence table into heap memory, sets up the sequencer on it, and keeps
// the returned ids. The destructor clears the sequencer and frees those ids.
struct Sequencer {
    Sequencer() {
        const std::vector<sequence_t> entries = zbtest::NetflowV9Sequences();
        auto *table = static_cast<sequence_t *>(std::malloc(entries.size() * sizeof(sequence_t)));
        std::memcpy(table, entries.data(), entries.size() * sizeof(sequence_t));
        ids = SetupSequencer(&s, table, static_cast<uint32_t>(entries.size()));
    }
    ~Sequencer() {
        ClearSequencer(&s);
        std::free(ids);
    }
    sequencer_t s{};
    uint16_t *ids = nullptr;
};

// SameRecords checks once that both converters agree on every input.
bool SameRecords(const std::vector<uint8_t> &inputs) {
    Sequencer seq;
    const size_t len = zbtest::kNetflowV9RecordLength;
    for (size_t i = 0; i < kRecords; i++) {
        uint8_t a[kOutSize], b[kOutSize];
        // Zeroed for each record so that stack slots a converter leaves alone still compare equal.
        uint64_t stackA[3] = {}, stackB[3] = {};
        ResetRecord(a);
        ResetRecord(b);
        if (SequencerRun(&seq.s, &inputs[i * len], len, a, sizeof(a), stackA) != 0) return false;
        if (HandConvert(&inputs[i * len], len, b, sizeof(b), stackB) != 0) return false;
        const uint16_t size = zb::LoadUnaligned<uint16_t>(a + 2);
        // Compares the header and elements up to the sequencer's record size, which includes both
        // header fields.
        if (std::memcmp(a, b, size) != 0 || std::memcmp(stackA, stackB, sizeof(stackA)) != 0) return false;
    }
    return true;
}

void BM_SequencerRun(benchmark::State &state) {
    const std::vector<uint8_t> inputs = Inputs();
    // This check runs once, before the timed loop, and adds nothing to the figure.
    if (!SameRecords(inputs)) {
        state.SkipWithError("converters disagree");
        return;
    }
    Sequencer seq;
    const size_t len = zbtest::kNetflowV9RecordLength;
    uint8_t out[kOutSize];
    uint64_t stack[3] = {};
    size_t i = 0;
    for (auto _ : state) {
        ResetRecord(out);
        // DoNotOptimize and ClobberMemory stop the compiler from dropping the reset or the
        // conversion as dead stores, since out is never read.
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(SequencerRun(&seq.s, &inputs[i * len], len, out, sizeof(out), stack));
        benchmark::ClobberMemory();
        // Neither out nor stack is cleared here: each conversion overwrites the same slots, and
        // ResetRecord restarts the record.
        i = (i + 1) % kRecords;
    }
    // One item per converted record; bytes count the input record length.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_SequencerRun);

void BM_HandWrittenConverter(benchmark::State &state) {
    const std::vector<uint8_t> inputs = Inputs();
    const size_t len = zbtest::kNetflowV9RecordLength;
    uint8_t out[kOutSize];
    uint64_t stack[3] = {};
    size_t i = 0;
    for (auto _ : state) {
        ResetRecord(out);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(HandConvert(&inputs[i * len], len, out, sizeof(out), stack));
        benchmark::ClobberMemory();
        i = (i + 1) % kRecords;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_HandWrittenConverter);

}  // namespace
