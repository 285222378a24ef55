// Shared constants of the record sequencer (not installed).
#ifndef ZB_ZBXV3_SEQUENCER_H
#define ZB_ZBXV3_SEQUENCER_H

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

}  // namespace zb

#endif
