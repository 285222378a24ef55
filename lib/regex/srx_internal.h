// srx_internal.h: the compiled expression and the helpers its parts share
// (not installed). Tests include it to look at programs and work stacks.
#ifndef ZB_REGEX_SRX_INTERNAL_H
#define ZB_REGEX_SRX_INTERNAL_H

#include <zembra/srx.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// One entry of the matcher's state stack: a position with three marks in its
// top bits, the instruction, and what the instruction needs to undo itself
// when backtracking drops the state (a capture's old offset, or a repeat's
// iteration counter and the start of that iteration).
struct srxState_s {
    uint32_t posFlags;
    uint32_t instr;
    uint32_t saved;
    uint32_t saved2;
};

// One entry of the iteration-counter stack: iterations done, and where the
// current iteration started (to see an iteration that consumed nothing).
struct srxIterCount_s {
    uint32_t count;
    uint32_t start;
};

// What the matcher derives from the program once, to skip start positions at
// which no match can begin.
struct srxStartAid_s {
    uint8_t firstBytes[256];  // 1 for every byte a match can begin with
    uint8_t useFirstBytes;    // the table above is exact enough to skip by
    uint8_t tryOffsetZero;    // '^' can succeed at offset 0 without consuming
    uint8_t noneButZero;      // no byte can begin a match (only offset 0 may)
    uint8_t literalPrefix;    // every match begins with the first MATCH_STRING
    uint8_t foldedPrefix;     // the same, compared without case (flag i)
    uint8_t firstCount;       // members of firstBytes, counted up to 3
    uint8_t firstByte[2];     // the members when there are one or two
    uint8_t leadingLoop;      // the program begins with a byte loop without maximum
    uint32_t rareOffset;      // literalPrefix: offset of its least common byte
};

struct srxExpr_s {
    srx_MemFunc memfn;
    void *userdata;
    srxInstr_t *instrs;  // the program, ending with MATCH_DONE
    uint32_t instrs_count;
    uint8_t *chars;  // bytes the instructions refer to
    uint32_t chars_count;
    uint8_t flags;          // SRX_FLAG_*
    uint8_t capture_count;  // slots in use, slot 0 included
    srxState_s *states;
    size_t states_count, states_mem;
    srxIterCount_s *iternum;
    size_t iternum_count, iternum_mem;
    const char *subject;  // subject of the last match
    uint32_t captures[SRX_MAX_CAPTURES][2];

    // Byte tables of the class instructions, case folding and negation
    // applied: classOf[i] indexes classMaps for a CHARSET(_INV) at i.
    uint32_t *classOf;
    uint8_t (*classMaps)[256];
    // possessive[i] is 1 at the JUMP of a greedy byte loop whose bytes,
    // given back, can never let the rest match (\w+ followed by a space):
    // such a loop keeps no state to give them back. NULL if there is none.
    uint8_t *possessive;
    srxStartAid_s start;
};

namespace zb::srx {

// Jump targets live in the upper 28 bits of word 0.
constexpr uint32_t kOpBits = 4;
constexpr uint32_t kOpMask = (1u << kOpBits) - 1;
constexpr uint32_t kMaxInstructions = (1u << (32 - kOpBits)) - 1;

// The first argument of a JUMP tells the JUMP that enters a repeat (and
// pushes the repeat's iteration counter) from the JUMP that ends an
// alternative, which only jumps: a counter pushed there would be taken for
// the counter of the enclosing repeat. The listing shows neither.
constexpr uint32_t kJumpEntersRepeat = 1;

inline uint32_t OpOf(const srxInstr_t &in) { return in.opTarget & kOpMask; }
inline uint32_t TargetOf(const srxInstr_t &in) { return in.opTarget >> kOpBits; }
inline void SetTarget(srxInstr_t &in, uint32_t target) { in.opTarget = (in.opTarget & kOpMask) | (target << kOpBits); }
inline srxInstr_t MakeInstr(uint32_t op, uint32_t target = 0, uint32_t arg1 = 0, uint32_t arg2 = 0) {
    return srxInstr_t{op | (target << kOpBits), arg1, arg2};
}
inline bool HasTarget(uint32_t op) { return op >= SRX_REPEAT_GREEDY && op <= SRX_BACKTRK_JUMP; }

inline uint8_t OtherCase(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 'a');
    return c;
}

// A repeat whose body is one test of one byte (a class, '.', or a single
// literal byte: JUMP, test, REPEAT) runs without iteration counters: it
// takes as many bytes as it may at once and leaves one state that gives
// them back one at a time (greedy) or takes one more (lazy) when
// backtracking reaches it. The order of the tries is that of the general
// loop, so the result is the same; such loops are the usual ones in payload
// patterns ([0-9]{3,}, .*, \w+).
inline bool IsByteLoop(const srxInstr_t *prog, uint32_t jumpAt) {
    uint32_t repeatAt = TargetOf(prog[jumpAt]);
    if (repeatAt != jumpAt + 2 || TargetOf(prog[repeatAt]) != jumpAt + 1) return false;
    const srxInstr_t &test = prog[jumpAt + 1];
    uint32_t op = OpOf(test);
    return op == SRX_MATCH_CHARSET || op == SRX_MATCH_CHARSET_INV || (op == SRX_MATCH_STRING && test.arg2 == 1);
}

// MemGrow makes room for `need` elements in `*array` (capacity `*cap`),
// growing to twice the capacity plus 16 as often as needed, but not past
// `limit` elements. Returns false, leaving the array as it was, if `need`
// exceeds the limit, the size overflows or memfn fails.
template <typename T>
[[nodiscard]] bool MemGrow(srx_MemFunc memfn, void *userdata, T **array, size_t *cap, size_t need,
                           size_t limit = std::numeric_limits<size_t>::max() / sizeof(T)) {
    if (need <= *cap) return true;
    if (need > limit) return false;
    size_t grown = *cap;
    while (grown < need) {
        if (grown > (std::numeric_limits<size_t>::max() / sizeof(T) - 16) / 2) return false;
        grown = grown * 2 + 16;
    }
    if (grown > limit) grown = limit;
    void *block = memfn(userdata, *array, grown * sizeof(T));
    if (block == nullptr) return false;
    *array = static_cast<T *>(block);
    *cap = grown;
    return true;
}

// MemRelease frees `*array` through memfn and clears the pointer.
template <typename T>
void MemRelease(srx_MemFunc memfn, void *userdata, T **array) {
    if (*array != nullptr) memfn(userdata, *array, 0);
    *array = nullptr;
}

// BuildMatchAids fills classOf, classMaps and start for a finished program.
// Returns false if the memory function fails.
[[nodiscard]] bool BuildMatchAids(srxExpr_s *expr);

// What one search (or one whole replace) may spend. Work is counted in
// units of about one instruction run or one subject byte looked at, so that
// the time a search takes is bounded whatever the pattern: backtracking
// takes exponential time on patterns like (a+)+b against a long run of a's,
// and a counted repeat like a{10000} looks at ten thousand bytes per start
// position; the payload filter must not stall on such a payload. The stacks
// are capped as well, so that memory stays bounded on long subjects.
struct SearchLimits {
    uint64_t baseWork;     // work any search may do
    uint64_t workPerByte;  // and more per subject byte, so long subjects stay searchable
    size_t maxStates;      // entries of the state stack (and of the counter stack)
};

// SetSearchLimits changes the limits for the whole process; tests and the
// fuzz target make them small. Call it before any thread matches.
void SetSearchLimits(const SearchLimits &limits);
SearchLimits GetSearchLimits();

// WorkBudget: the work a search (or replace) of a subject of `len` bytes may do.
uint64_t WorkBudget(uint32_t len);

// Results of Match besides 1 (a match) and 0 (none).
constexpr int kOutOfMemory = -1;  // the memory function failed
constexpr int kOutOfBudget = -2;  // the work budget ran out or a stack reached its cap

// SearchRun: one subject searched from increasing offsets out of one work
// budget (srx_ReplaceExt searches many times on one budget). It also keeps
// where the possible first bytes of a match occur next, so that searches
// from later offsets do not scan the same bytes again.
struct SearchRun {
    explicit SearchRun(uint32_t len) : budget(WorkBudget(len)) {}
    uint64_t budget;
    uint32_t nextByte[2] = {0, 0};
    bool known[2] = {false, false};
};

// Match runs the search of srx_MatchExt on an expression and a subject known
// to fit the offset limit, from `offset` (not below that of the run's last
// search) on, out of the run's budget. Returns 1 for a match, 0 for none,
// kOutOfMemory or kOutOfBudget (no captures then).
int Match(srxExpr_s *expr, const uint8_t *subject, uint32_t len, uint32_t offset, SearchRun *run);

// ReleaseLargeStacks frees work stacks that a search grew beyond what
// ordinary searches need, so that one hostile subject does not leave an
// expression holding many megabytes.
void ReleaseLargeStacks(srxExpr_s *expr);

}  // namespace zb::srx

#endif
