// srx_match.cc: the backtracking machine and the capture accessors.
//
// The machine keeps an explicit stack of states. Every state that changes
// the captures or the iteration counters keeps what it changed, and puts it
// back when backtracking drops it, so that each state sees the captures and
// counters exactly as they were when it was made.

#include "regex/srx_internal.h"

namespace zb::srx {
namespace {

// The position takes the low 28 bits of posFlags; three marks sit above it.
constexpr uint32_t kPosMask = SRX_MAX_SUBJECT;
constexpr uint32_t kBacktracked = 1u << 31;  // executed again as backtracked, or has undo work
constexpr uint32_t kJumped = 1u << 30;       // this state pushed its repeat's counter (JUMP)
constexpr uint32_t kEmpty = 1u << 29;        // the lazy repeat's last iteration consumed nothing
constexpr uint32_t kByteLoop = 1u << 28;     // a repeat of one byte test, run without counters

// The base is PCRE2's default match limit. Ordinary patterns spend a few
// units per subject byte (up to 16 where loops are nested in groups, as in
// (\w+) (\w+) (\w+)x); with the base, a subject of 1 MiB may spend 25
// units a byte, and still ends well within a second whatever the pattern
// (a unit costs up to about 7 ns, in deep backtracking). The state stack
// takes 16 bytes an entry, the counter stack 8: at most 64 + 32 MiB.
SearchLimits limits = {10000000, 16, size_t{1} << 22};

// Stacks kept between searches: larger ones are released after a search.
constexpr size_t kKeptStates = size_t{1} << 16;

// Literals up to this length are searched for by their least common byte
// (a false candidate costs a compare of at most this many bytes).
constexpr uint32_t kRareByteSearchMax = 32;

// EqualFolded compares with ASCII letters matching either case.
bool EqualFolded(const uint8_t *a, const uint8_t *b, uint32_t n) {
    for (uint32_t k = 0; k < n; k++) {
        if (a[k] != b[k] && OtherCase(a[k]) != b[k]) return false;
    }
    return true;
}

class Machine {
   public:
    Machine(srxExpr_s *expr, const uint8_t *subject, uint32_t len, uint64_t budget)
        : e_(expr),
          s_(subject),
          len_(len),
          nocase_((expr->flags & SRX_FLAG_NOCASE) != 0),
          multiline_((expr->flags & SRX_FLAG_MULTILINE) != 0),
          budget_(budget) {}

    // RunAt runs the program from instruction 0 at `start`. Returns 1 on
    // success, 0 on failure, kOutOfMemory or kOutOfBudget.
    int RunAt(uint32_t start);

    // Spend takes `units` of work from the budget; false when it runs out.
    [[nodiscard]] bool Spend(uint64_t units) {
        if (units > budget_) {
            budget_ = 0;
            return false;
        }
        budget_ -= units;
        return true;
    }
    uint64_t Remaining() const { return budget_; }

    // RunEnd: where the run of bytes that the byte test at `at` accepts,
    // starting at `pos`, ends.
    uint32_t RunEnd(uint32_t at, uint32_t pos) const {
        while (pos < len_ && ByteMatches(e_->instrs[at], at, pos)) pos++;
        return pos;
    }

   private:
    srxState_s *Top() { return &e_->states[e_->states_count - 1]; }
    int Run(uint32_t start);
    [[nodiscard]] bool Push(uint32_t pos, uint32_t instr);
    [[nodiscard]] bool PushCount(uint32_t count, uint32_t start);
    bool Backtrack();
    void Undo(const srxState_s &state);
    bool ByteMatches(const srxInstr_t &test, uint32_t at, uint32_t pos) const;
    bool FailsAtOnce(const srxInstr_t &test, uint32_t at, uint32_t pos) const;
    int EnterByteLoop(uint32_t jumpAt, uint32_t pos);
    int Failed() const { return limitHit_ ? kOutOfBudget : kOutOfMemory; }
    int RetryByteLoop(const srxInstr_t &in, uint32_t at);
    int Greedy(const srxInstr_t &in, uint32_t at, uint32_t pos);
    int Lazy(const srxInstr_t &in, uint32_t at, uint32_t pos);
    bool Equal(const uint8_t *a, const uint8_t *b, uint32_t n) const;
    bool Backref(uint32_t slot, uint32_t pos, uint32_t *n);
    bool LineStart(uint32_t pos, uint32_t *n) const;
    bool LineEnd(uint32_t pos) const;

    srxExpr_s *e_;
    const uint8_t *s_;
    uint32_t len_;
    bool nocase_;
    bool multiline_;
    uint64_t budget_;
    bool limitHit_ = false;  // a push failed at a stack's cap, not for memory
};

bool Machine::Push(uint32_t pos, uint32_t instr) {
    if (e_->states_count >= limits.maxStates) {
        limitHit_ = true;
        return false;
    }
    if (e_->states_count == e_->states_mem) {
        if (!MemGrow(e_->memfn, e_->userdata, &e_->states, &e_->states_mem, e_->states_count + 1, limits.maxStates))
            return false;
    }
    e_->states[e_->states_count++] = srxState_s{pos, instr, 0, 0};
    return true;
}

bool Machine::PushCount(uint32_t count, uint32_t start) {
    if (e_->iternum_count >= limits.maxStates) {
        limitHit_ = true;
        return false;
    }
    if (e_->iternum_count == e_->iternum_mem) {
        if (!MemGrow(e_->memfn, e_->userdata, &e_->iternum, &e_->iternum_mem, e_->iternum_count + 1, limits.maxStates))
            return false;
    }
    e_->iternum[e_->iternum_count++] = srxIterCount_s{count, start};
    return true;
}

bool Machine::Equal(const uint8_t *a, const uint8_t *b, uint32_t n) const {
    if (nocase_) return EqualFolded(a, b, n);
    // Most failing compares differ in the first byte: no call for those.
    return n == 0 || (a[0] == b[0] && std::memcmp(a + 1, b + 1, n - 1) == 0);
}

bool Machine::Backref(uint32_t slot, uint32_t pos, uint32_t *n) {
    uint32_t start = e_->captures[slot][0];
    uint32_t end = e_->captures[slot][1];
    if (start == RX_NULL_OFFSET || end == RX_NULL_OFFSET || end < start) return false;
    *n = end - start;
    return *n <= len_ - pos && Spend(*n) && Equal(s_ + pos, s_ + start, *n);
}

bool Machine::LineStart(uint32_t pos, uint32_t *n) const {
    *n = 0;
    if (multiline_ && pos < len_ && (s_[pos] == '\n' || s_[pos] == '\r')) {
        *n = s_[pos] == '\r' && pos + 1 < len_ && s_[pos + 1] == '\n' ? 2 : 1;
        return true;
    }
    return pos == 0;
}

bool Machine::LineEnd(uint32_t pos) const {
    return pos == len_ || (multiline_ && (s_[pos] == '\n' || s_[pos] == '\r'));
}

// Iterations that consume nothing. In a repeat without a maximum, once the
// minimum is reached, such an iteration ends the loop: more of them would go
// the same way, up to a maximum of four billion. Every other iteration
// counts, empty or not: a counted repeat runs its iterations as so many
// copies of its body would, and one that matched nothing at first may
// consume on backtracking ((^|a){3}b matches aab, group 1 the second a).
//
// EndsAtEmpty: whether an empty iteration, the `n`th, ends the loop.
bool EndsAtEmpty(uint32_t n, const srxInstr_t &in) { return in.arg2 == SRX_UNBOUNDED && n >= in.arg1; }

// LazyIteratesAgain: whether a backtracked REPEAT_LAZY state tries one more
// iteration (not at the maximum, and not after an empty iteration that ends
// the loop).
bool LazyIteratesAgain(const srxState_s &state, const srxInstr_t &in) {
    uint32_t n = state.saved;
    return n != in.arg2 && !((state.posFlags & kEmpty) && EndsAtEmpty(n, in));
}

// Undo puts back what a dropped state changed.
void Machine::Undo(const srxState_s &state) {
    if (!(state.posFlags & kBacktracked) || (state.posFlags & kByteLoop)) return;
    const srxInstr_t &in = e_->instrs[state.instr];
    switch (OpOf(in)) {
        case SRX_CAPTURE_START:
        case SRX_CAPTURE_END:
            e_->captures[in.arg1][OpOf(in) == SRX_CAPTURE_END] = state.saved;
            break;
        case SRX_REPEAT_LAZY:
            // Drop the counter the backtracked run pushed for one more iteration.
            if (LazyIteratesAgain(state, in)) e_->iternum_count--;
            [[fallthrough]];
        case SRX_REPEAT_GREEDY:
            // The repeat popped the loop's counter; it comes back unless this
            // state made it (JUMP), in which case it was never there before.
            if (!(state.posFlags & kJumped))
                e_->iternum[e_->iternum_count++] = srxIterCount_s{state.saved, state.saved2};
            break;
        default:
            break;
    }
}

// Backtrack drops the failed top state, then the marked states below it, and
// marks the first unmarked one for its second run. Returns false when the
// stack runs empty.
bool Machine::Backtrack() {
    Undo(*Top());
    e_->states_count--;
    while (e_->states_count > 0) {
        srxState_s *top = Top();
        if (!(top->posFlags & kBacktracked)) {
            top->posFlags |= kBacktracked;
            return true;
        }
        Undo(*top);
        e_->states_count--;
    }
    return false;
}

bool Machine::ByteMatches(const srxInstr_t &test, uint32_t at, uint32_t pos) const {
    if (OpOf(test) != SRX_MATCH_STRING) return e_->classMaps[e_->classOf[at]][s_[pos]] != 0;
    uint8_t c = e_->chars[test.arg1];
    return s_[pos] == c || (nocase_ && OtherCase(s_[pos]) == c);
}

// FailsAtOnce: whether instruction `test` at `at` is a byte test that fails
// at `pos` (a look at its first byte only; false when unsure).
bool Machine::FailsAtOnce(const srxInstr_t &test, uint32_t at, uint32_t pos) const {
    switch (OpOf(test)) {
        case SRX_MATCH_STRING:
            return test.arg2 > len_ - pos || !ByteMatches(test, at, pos);
        case SRX_MATCH_CHARSET:
        case SRX_MATCH_CHARSET_INV:
            return pos >= len_ || !ByteMatches(test, at, pos);
        default:
            return false;
    }
}

// EnterByteLoop runs a byte loop for the top state at its JUMP. The state
// becomes the loop's retry state (at the REPEAT, its count of bytes taken in
// `saved`) if there is anything to retry. Returns 1 to go on, 0 to
// backtrack, -1 when memory runs out.
int Machine::EnterByteLoop(uint32_t jumpAt, uint32_t pos) {
    const srxInstr_t &test = e_->instrs[jumpAt + 1];
    const uint32_t repeatAt = jumpAt + 2;
    const srxInstr_t &repeat = e_->instrs[repeatAt];
    const bool lazy = OpOf(repeat) == SRX_REPEAT_LAZY;
    const uint32_t min = repeat.arg1, max = repeat.arg2;
    uint32_t limit = len_ - pos;
    if (max < limit) limit = max;
    if (min > limit) return 0;
    uint32_t taken = 0;
    uint32_t want = lazy ? min : limit;
    while (taken < want && ByteMatches(test, jumpAt + 1, pos + taken)) taken++;
    if (!Spend(taken)) return -1;
    if (taken < min) return 0;
    srxState_s *top = Top();
    bool retry = lazy ? taken < limit : taken > min && !(e_->possessive != nullptr && e_->possessive[jumpAt]);
    if (!retry) {
        top->posFlags += taken;
        top->instr = repeatAt + 1;
        return 1;
    }
    top->posFlags |= kByteLoop;
    top->instr = repeatAt;
    top->saved = taken;
    return Push(pos + taken, repeatAt + 1) ? 1 : -1;
}

// RetryByteLoop: backtracking reached a byte loop's retry state; give back
// one byte (greedy) or take one more (lazy). The state stays for another
// retry while one is possible.
int Machine::RetryByteLoop(const srxInstr_t &in, uint32_t at) {
    srxState_s *top = Top();
    const uint32_t pos = top->posFlags & kPosMask;
    uint32_t taken = top->saved;
    bool more;
    if (OpOf(in) == SRX_REPEAT_LAZY) {
        uint32_t limit = len_ - pos < in.arg2 ? len_ - pos : in.arg2;
        if (taken >= limit || !ByteMatches(e_->instrs[at - 1], at - 1, pos + taken)) return 0;
        taken++;
        more = taken < limit;
    } else {
        taken--;
        more = taken > in.arg1;
    }
    top->saved = taken;
    if (more) top->posFlags &= ~kBacktracked;
    return Push(pos + taken, at + 1) ? 1 : -1;
}

// Greedy: body first, then the way out. Returns 1 to go on, 0 to backtrack,
// -1 when memory runs out.
int Machine::Greedy(const srxInstr_t &in, uint32_t at, uint32_t pos) {
    srxState_s *top = Top();
    if (top->posFlags & kByteLoop) return RetryByteLoop(in, at);
    if (!(top->posFlags & kBacktracked)) {
        srxIterCount_s &counter = e_->iternum[e_->iternum_count - 1];
        uint32_t n = counter.count;
        top->saved = n;
        top->saved2 = counter.start;
        bool empty = !(top->posFlags & kJumped) && counter.start == pos;
        if (!(empty && EndsAtEmpty(n, in)) && n != in.arg2) {
            counter.count = n + 1;
            counter.start = pos;
            return Push(pos, TargetOf(in)) ? 1 : -1;
        }
        top->posFlags |= kBacktracked;
    }
    e_->iternum_count--;
    if (top->saved >= in.arg1) return Push(pos, at + 1) ? 1 : -1;
    return 0;
}

// Lazy: the way out first, then one more iteration.
int Machine::Lazy(const srxInstr_t &in, uint32_t at, uint32_t pos) {
    srxState_s *top = Top();
    if (top->posFlags & kByteLoop) return RetryByteLoop(in, at);
    if (!(top->posFlags & kBacktracked)) {
        srxIterCount_s counter = e_->iternum[--e_->iternum_count];
        top->saved = counter.count;
        top->saved2 = counter.start;
        bool empty = !(top->posFlags & kJumped) && counter.start == pos;
        if (empty) top->posFlags |= kEmpty;
        if (counter.count >= in.arg1) return Push(pos, at + 1) ? 1 : -1;
        top->posFlags |= kBacktracked;
    }
    if (!LazyIteratesAgain(*top, in)) return 0;
    if (!PushCount(top->saved + 1, pos)) return -1;
    return Push(pos, TargetOf(in)) ? 1 : -1;
}

int Machine::RunAt(uint32_t start) {
    // Instruction 0 is always CAPTURE_START of slot 0. It is done here,
    // without the state that would only put the slot back when the start
    // fails: one state less for every start position tried.
    uint32_t &matchStart = e_->captures[0][0];
    const uint32_t before = matchStart;
    matchStart = start;
    int rc = Run(start);
    if (rc == 0) matchStart = before;
    return rc;
}

int Machine::Run(uint32_t start) {
    e_->states_count = 0;
    e_->iternum_count = 0;
    if (!Push(start, 1)) return Failed();
    const srxInstr_t *prog = e_->instrs;
    const uint8_t *chars = e_->chars;
    for (;;) {
        // Every instruction run costs a unit; what looks at many bytes
        // (strings, back-references, byte loops) pays for each byte as well.
        if (budget_ == 0) return kOutOfBudget;
        budget_--;
        srxState_s *top = Top();
        const uint32_t at = top->instr;
        const srxInstr_t &in = prog[at];
        const uint32_t pos = top->posFlags & kPosMask;
        uint32_t n = 0;
        int go = 0;
        switch (OpOf(in)) {
            case SRX_MATCH_DONE:
                return 1;
            case SRX_MATCH_CHARSET:
            case SRX_MATCH_CHARSET_INV:
                go = pos < len_ && e_->classMaps[e_->classOf[at]][s_[pos]];
                n = 1;
                break;
            case SRX_MATCH_STRING:
                n = in.arg2;
                go = n <= len_ - pos && Spend(n) && Equal(s_ + pos, chars + in.arg1, n);
                if (budget_ == 0) return kOutOfBudget;
                break;
            case SRX_MATCH_BACKREF:
                go = Backref(in.arg1, pos, &n);
                if (budget_ == 0) return kOutOfBudget;
                break;
            case SRX_MATCH_SLSTART:
                go = LineStart(pos, &n);
                break;
            case SRX_MATCH_SLEND:
                go = LineEnd(pos);
                break;
            case SRX_CAPTURE_START:
            case SRX_CAPTURE_END: {
                uint32_t &offset = e_->captures[in.arg1][OpOf(in) == SRX_CAPTURE_END];
                top->posFlags |= kBacktracked;
                top->saved = offset;
                offset = pos;
                if (!Push(pos, at + 1)) return Failed();
                continue;
            }
            case SRX_BACKTRK_JUMP:
                if (!(top->posFlags & kBacktracked) && FailsAtOnce(prog[at + 1], at + 1, pos)) {
                    // The first way fails on its first byte: go the second way
                    // without the state that would only be dropped again.
                    top->instr = TargetOf(in);
                    continue;
                }
                if (!Push(pos, (top->posFlags & kBacktracked) ? TargetOf(in) : at + 1)) return Failed();
                continue;
            case SRX_JUMP:
                if (in.arg1 == kJumpEntersRepeat && IsByteLoop(prog, at)) {
                    go = EnterByteLoop(at, pos);
                    if (go < 0) return budget_ == 0 ? kOutOfBudget : Failed();
                    if (go) continue;
                    break;
                }
                if (in.arg1 == kJumpEntersRepeat) {
                    if (!PushCount(0, pos)) return Failed();
                    top->posFlags |= kJumped;
                }
                top->instr = TargetOf(in);
                continue;
            case SRX_REPEAT_GREEDY:
                go = Greedy(in, at, pos);
                if (go < 0) return Failed();
                if (go) continue;
                break;
            case SRX_REPEAT_LAZY:
                go = Lazy(in, at, pos);
                if (go < 0) return Failed();
                if (go) continue;
                break;
            default:
                return 0;  // not produced by the compiler
        }
        if (go) {
            top->posFlags += n;  // stays within the 28 bits: pos + n <= len_
            top->instr = at + 1;
        } else if (!Backtrack()) {
            return 0;
        }
    }
}

// StartFinder skips start positions at which no match can begin.
class StartFinder {
   public:
    StartFinder(const srxExpr_s *e, const uint8_t *s, uint32_t len, SearchRun *run)
        : e_(e), aid_(e->start), s_(s), len_(len), run_(run) {}

    // Next: the first position from `pos` on at which a match can begin, or
    // the subject length. `cost` receives the work to charge beyond the
    // bytes skipped (each of which is looked at once per run).
    uint32_t Next(uint32_t pos, uint64_t *cost) {
        *cost = 0;
        if (aid_.literalPrefix) return NextLiteral(pos, cost);
        if (!aid_.useFirstBytes) return pos;
        if (pos == 0 && aid_.tryOffsetZero) return 0;
        if (aid_.noneButZero) return len_;
        for (;; pos++) {
            pos = NextFirstByte(pos);
            if (pos >= len_ || !aid_.foldedPrefix) return pos;
            const srxInstr_t &first = e_->instrs[1];
            *cost += first.arg2;
            if (first.arg2 <= len_ - pos && EqualFolded(s_ + pos, e_->chars + first.arg1, first.arg2)) return pos;
        }
    }

   private:
    // NextLiteral finds the literal every match begins with. A literal of a
    // few bytes is found by its least common byte (memchr) and compared
    // whole where that byte occurs: faster than memmem, which prepares a
    // table at every call and steps a few bytes at a time for short
    // literals. Longer literals go to memmem, whose time is linear whatever
    // the subject.
    uint32_t NextLiteral(uint32_t pos, uint64_t *cost) const {
        const srxInstr_t &first = e_->instrs[1];
        const uint8_t *literal = e_->chars + first.arg1;
        const uint32_t n = first.arg2;
        if (n > kRareByteSearchMax) {
            *cost = n;  // memmem prepares the literal at every call
            const void *found = memmem(s_ + pos, len_ - pos, literal, n);
            return found == nullptr ? len_ : static_cast<uint32_t>(static_cast<const uint8_t *>(found) - s_);
        }
        const uint32_t k = aid_.rareOffset;
        while (n <= len_ - pos) {
            // Candidates c from pos to len_ - n have the rare byte at c + k.
            const void *hit = std::memchr(s_ + pos + k, literal[k], len_ - n - pos + 1);
            if (hit == nullptr) break;
            uint32_t candidate = static_cast<uint32_t>(static_cast<const uint8_t *>(hit) - s_) - k;
            if (std::memcmp(s_ + candidate, literal, n) == 0) return candidate;
            *cost += n;
            pos = candidate + 1;
        }
        return len_;
    }

    uint32_t Find(uint8_t b, uint32_t pos) const {
        const void *found = std::memchr(s_ + pos, b, len_ - pos);
        return found == nullptr ? len_ : static_cast<uint32_t>(static_cast<const uint8_t *>(found) - s_);
    }

    uint32_t NextFirstByte(uint32_t pos) {
        if (pos >= len_) return len_;
        // One or two possible first bytes (a literal, or a letter with i) are
        // found with memchr rather than by testing every byte.
        if (aid_.firstCount == 1) return Find(aid_.firstByte[0], pos);
        if (aid_.firstCount == 2) {
            // Where each byte occurs next is kept for the whole run, so that
            // a rare byte is not searched for again at every candidate.
            for (int k = 0; k < 2; k++) {
                if (run_->known[k] && run_->nextByte[k] >= pos) continue;
                run_->nextByte[k] = Find(aid_.firstByte[k], pos);
                run_->known[k] = true;
            }
            return run_->nextByte[0] < run_->nextByte[1] ? run_->nextByte[0] : run_->nextByte[1];
        }
        while (pos < len_ && !aid_.firstBytes[s_[pos]]) pos++;
        return pos;
    }

    const srxExpr_s *e_;
    const srxStartAid_s &aid_;
    const uint8_t *s_;
    uint32_t len_;
    SearchRun *run_;
};

}  // namespace

void SetSearchLimits(const SearchLimits &newLimits) { limits = newLimits; }

SearchLimits GetSearchLimits() { return limits; }

uint64_t WorkBudget(uint32_t len) { return limits.baseWork + limits.workPerByte * len; }

int Match(srxExpr_s *expr, const uint8_t *subject, uint32_t len, uint32_t offset, SearchRun *run) {
    Machine machine(expr, subject, len, run->budget);
    StartFinder starts(expr, subject, len, run);
    int rc = 0;
    for (uint32_t pos = offset; pos < len; pos++) {
        uint64_t cost = 0;
        pos = starts.Next(pos, &cost);
        if (!machine.Spend(cost)) {
            rc = kOutOfBudget;
            break;
        }
        if (pos >= len) break;
        rc = machine.RunAt(pos);
        if (rc != 0) break;
        // A program that begins with a byte loop without maximum (.*, \w+,
        // [0-9]{3,}) tried every end of the loop's run from this start; a
        // later start inside the run (or right after it) could only try some
        // of the same ends, with the same captures (no back-reference sees
        // where slot 0 starts): skip them.
        if (expr->start.leadingLoop) pos = machine.RunEnd(2, pos);
    }
    run->budget = machine.Remaining();
    return rc;
}

void ReleaseLargeStacks(srxExpr_s *expr) {
    if (expr->states_mem > kKeptStates) {
        MemRelease(expr->memfn, expr->userdata, &expr->states);
        expr->states_mem = expr->states_count = 0;
    }
    if (expr->iternum_mem > kKeptStates) {
        MemRelease(expr->memfn, expr->userdata, &expr->iternum);
        expr->iternum_mem = expr->iternum_count = 0;
    }
}

}  // namespace zb::srx

extern "C" {

int srx_MatchExt(srxExpr_t *expr, const char *subject, size_t len, size_t offset) {
    if (expr == nullptr) return 0;
    // Captures always describe this call: none unless it matches.
    std::memset(expr->captures, 0xFF, sizeof(expr->captures));
    expr->subject = subject;
    if (subject == nullptr || offset >= len || len > SRX_MAX_SUBJECT) return 0;
    zb::srx::SearchRun run(static_cast<uint32_t>(len));
    int rc = zb::srx::Match(expr, reinterpret_cast<const uint8_t *>(subject), static_cast<uint32_t>(len),
                            static_cast<uint32_t>(offset), &run);
    zb::srx::ReleaseLargeStacks(expr);
    if (rc == 1) return 1;
    // A search that failed put every capture back; one cut short by its
    // budget or by memory may have left some set.
    if (rc < 0) std::memset(expr->captures, 0xFF, sizeof(expr->captures));
    return 0;
}

int srx_GetCaptureCount(const srxExpr_t *expr) { return expr == nullptr ? 0 : expr->capture_count; }

int srx_GetCaptured(const srxExpr_t *expr, int slot, uint64_t *start, uint64_t *end) {
    if (expr == nullptr || slot < 0 || slot >= expr->capture_count) return 0;
    uint32_t from = expr->captures[slot][0];
    uint32_t to = expr->captures[slot][1];
    if (from == RX_NULL_OFFSET || to == RX_NULL_OFFSET) return 0;
    if (start != nullptr) *start = from;
    if (end != nullptr) *end = to;
    return 1;
}

int srx_GetCapturedPtrs(const srxExpr_t *expr, int slot, const char **start, const char **end) {
    uint64_t from = 0, to = 0;
    if (!srx_GetCaptured(expr, slot, &from, &to)) return 0;
    if (start != nullptr) *start = expr->subject + from;
    if (end != nullptr) *end = expr->subject + to;
    return 1;
}

}  // extern "C"
