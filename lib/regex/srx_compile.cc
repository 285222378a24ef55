// srx_compile.cc: pattern and modifiers to a program of instructions.
//
// The compiler reads the pattern once, left to right, appending instructions
// and inserting the few that must stand before what they control (the
// BACKTRK_JUMP of an alternation, the JUMP that starts a repeat).

#include <cstdlib>

#include "common/log_internal.h"
#include "regex/srx_internal.h"

namespace zb::srx {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Pair {
    uint8_t low, high;
};

// The byte pairs of the class letters.
struct ClassLetter {
    char letter;
    uint8_t count;
    Pair pairs[4];
};
constexpr ClassLetter kClassLetters[] = {
    {'d', 1, {{'0', '9'}}},
    {'s', 2, {{'\t', '\r'}, {' ', ' '}}},
    {'w', 4, {{'a', 'z'}, {'A', 'Z'}, {'0', '9'}, {'_', '_'}}},
    {'h', 2, {{'\t', '\t'}, {' ', ' '}}},
    {'v', 1, {{'\n', '\r'}}},
    {'n', 1, {{'\n', '\n'}}},
    {'r', 1, {{'\r', '\r'}}},
};

const ClassLetter *FindClassLetter(uint8_t c) {
    for (const ClassLetter &entry : kClassLetters) {
        if (entry.letter == c) return &entry;
    }
    return nullptr;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// One open group; the whole pattern is group 0.
struct Group {
    uint32_t start;        // first instruction of the group (its CAPTURE_START if any)
    uint32_t altStart;     // first instruction of the current alternative
    uint32_t pendingHead;  // last pending JUMP of the group, kNone if none
    int slot;              // capture slot, or -1
};

class Compiler {
   public:
    Compiler(srx_MemFunc memfn, void *userdata, const uint8_t *pattern, uint32_t len, uint8_t flags)
        : memfn_(memfn), userdata_(userdata), p_(pattern), len_(len), flags_(flags) {}
    ~Compiler() {
        MemRelease(memfn_, userdata_, &instrs_);
        MemRelease(memfn_, userdata_, &chars_);
    }
    Compiler(const Compiler &) = delete;
    Compiler &operator=(const Compiler &) = delete;

    // Run compiles the pattern. Returns RXSUCCESS or an error code; Position()
    // tells where.
    [[nodiscard]] int Run();
    uint32_t Position() const { return errorPos_; }
    uint8_t CaptureCount() const { return static_cast<uint8_t>(captureCount_); }

    // Release hands the program and the character table to `expr`.
    void Release(srxExpr_s *expr) {
        expr->instrs = instrs_;
        expr->instrs_count = count_;
        expr->chars = chars_;
        expr->chars_count = static_cast<uint32_t>(charsCount_);
        instrs_ = nullptr;
        chars_ = nullptr;
    }

   private:
    int Fail(int code, size_t pos) {
        errorPos_ = static_cast<uint32_t>(pos);
        return code;
    }
    int Step(uint8_t c);
    int Append(const srxInstr_t &in);
    int Insert(uint32_t at, const srxInstr_t &in);
    int AddChar(uint8_t c);
    int AddPair(Pair pair);
    void MergeTail();
    bool Mergeable() const;
    void ResolvePending(const Group &group, uint32_t target);
    bool AlternativeEmpty() const { return count_ == groups_[depth_].altStart; }

    int Literal(uint8_t c);
    int Escape();
    int Class();
    int Dot();
    int Open();
    int Close(size_t at);
    int Alternative();
    int Quantifier();
    int ParseCount(uint32_t *min, uint32_t *max);
    int ParseNumber(uint32_t *value);
    int Finish();

    srx_MemFunc memfn_;
    void *userdata_;
    const uint8_t *p_;
    uint32_t len_;
    uint8_t flags_;
    size_t i_ = 0;  // read position

    srxInstr_t *instrs_ = nullptr;
    uint32_t count_ = 0;
    size_t instrsMem_ = 0;
    uint8_t *chars_ = nullptr;
    size_t charsCount_ = 0, charsMem_ = 0;

    Group groups_[SRX_MAX_NESTING + 1] = {};
    int depth_ = 0;
    int captureCount_ = 1;
    uint32_t lastOperand_ = kNone;  // first instruction of what a quantifier would repeat
    // No instruction at or after this index may be merged away: groups and
    // alternatives remember indices up to here.
    uint32_t fence_ = 0;
    uint32_t errorPos_ = 0;
};

int Compiler::Append(const srxInstr_t &in) {
    MergeTail();
    if (count_ >= kMaxInstructions) return Fail(RXELIMIT, i_);
    if (!MemGrow(memfn_, userdata_, &instrs_, &instrsMem_, count_ + 1)) return Fail(RXENOMEM, i_);
    instrs_[count_++] = in;
    return RXSUCCESS;
}

// Insert puts `in` at index `at`; jump targets beyond `at` follow the move.
// A target equal to `at` keeps pointing there, at the new instruction, which
// belongs to what starts at `at` (an alternative begins with its repeat's JUMP).
int Compiler::Insert(uint32_t at, const srxInstr_t &in) {
    if (count_ >= kMaxInstructions) return Fail(RXELIMIT, i_);
    if (!MemGrow(memfn_, userdata_, &instrs_, &instrsMem_, count_ + 1)) return Fail(RXENOMEM, i_);
    std::memmove(&instrs_[at + 1], &instrs_[at], (count_ - at) * sizeof(srxInstr_t));
    instrs_[at] = in;
    count_++;
    // Only instructions after the insertion point can jump beyond it: every
    // insertion happens in the current alternative, and what lies before
    // that jumps backwards, to alternative starts at or before it, or is a
    // pending JUMP whose target is not set yet. This keeps the compile time
    // linear in the pattern rather than quadratic.
    for (uint32_t k = at + 1; k < count_; k++) {
        srxInstr_t &other = instrs_[k];
        if (HasTarget(OpOf(other)) && TargetOf(other) > at) {
            SetTarget(other, TargetOf(other) + 1);
        }
    }
    if (fence_ > at) fence_++;
    return RXSUCCESS;
}

bool Compiler::Mergeable() const {
    if (count_ < 2 || count_ - 1 <= fence_) return false;
    const srxInstr_t &a = instrs_[count_ - 2];
    const srxInstr_t &b = instrs_[count_ - 1];
    return OpOf(a) == SRX_MATCH_STRING && OpOf(b) == SRX_MATCH_STRING && a.arg1 + a.arg2 == b.arg1;
}

// MergeTail joins the last two instructions into one when both match strings,
// so that a run of literals ends as one MATCH_STRING.
void Compiler::MergeTail() {
    if (!Mergeable()) return;
    instrs_[count_ - 2].arg2 += instrs_[count_ - 1].arg2;
    count_--;
}

int Compiler::AddChar(uint8_t c) {
    if (!MemGrow(memfn_, userdata_, &chars_, &charsMem_, charsCount_ + 1)) return Fail(RXENOMEM, i_);
    chars_[charsCount_++] = c;
    return RXSUCCESS;
}

int Compiler::AddPair(Pair pair) {
    int rc = AddChar(pair.low);
    return rc != RXSUCCESS ? rc : AddChar(pair.high);
}

// Pending JUMPs of a group are chained through their first argument (index
// plus one of the previous one); they never move, since every insertion
// happens in the group's current alternative, after all of them.
void Compiler::ResolvePending(const Group &group, uint32_t target) {
    uint32_t at = group.pendingHead;
    while (at != kNone) {
        srxInstr_t &jump = instrs_[at];
        uint32_t previous = jump.arg1 == 0 ? kNone : jump.arg1 - 1;
        jump.arg1 = 0;
        SetTarget(jump, target);
        at = previous;
    }
}

int Compiler::Literal(uint8_t c) {
    uint32_t start = static_cast<uint32_t>(charsCount_);
    int rc = AddChar(c);
    if (rc == RXSUCCESS) rc = Append(MakeInstr(SRX_MATCH_STRING, 0, start, 1));
    lastOperand_ = count_ - 1;
    return rc;
}

int Compiler::Dot() {
    uint32_t start = static_cast<uint32_t>(charsCount_);
    int rc = RXSUCCESS;
    if (!(flags_ & SRX_FLAG_DOTALL)) {
        rc = AddPair({'\n', '\n'});
        if (rc == RXSUCCESS) rc = AddPair({'\r', '\r'});
    }
    if (rc == RXSUCCESS) {
        rc = Append(MakeInstr(SRX_MATCH_CHARSET_INV, 0, start, static_cast<uint32_t>(charsCount_) - start));
    }
    lastOperand_ = count_ - 1;
    return rc;
}

// Escape reads '\' and the byte after it.
int Compiler::Escape() {
    if (i_ + 1 >= len_) return Fail(RXEPART, len_);
    uint8_t c = p_[i_ + 1];
    if (IsDigit(c)) {
        int slot = c - '0';
        if (slot == 0 || slot >= captureCount_) return Fail(RXENOREF, i_ + 2);
        int rc = Append(MakeInstr(SRX_MATCH_BACKREF, 0, static_cast<uint32_t>(slot)));
        lastOperand_ = count_ - 1;
        i_ += 2;
        return rc;
    }
    uint8_t lower = static_cast<uint8_t>(c | 0x20);
    const ClassLetter *letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? FindClassLetter(lower) : nullptr;
    if (letter == nullptr) {
        i_ += 2;
        return Literal(c);
    }
    uint32_t start = static_cast<uint32_t>(charsCount_);
    for (int k = 0; k < letter->count; k++) {
        int rc = AddPair(letter->pairs[k]);
        if (rc != RXSUCCESS) return rc;
    }
    uint32_t op = c == lower ? SRX_MATCH_CHARSET : SRX_MATCH_CHARSET_INV;
    int rc = Append(MakeInstr(op, 0, start, static_cast<uint32_t>(charsCount_) - start));
    lastOperand_ = count_ - 1;
    i_ += 2;
    return rc;
}

// Class reads a bracket class from '[' to its closing ']'.
int Compiler::Class() {
    size_t j = i_ + 1;
    bool negated = j < len_ && p_[j] == '^';
    if (negated) j++;
    uint32_t start = static_cast<uint32_t>(charsCount_);
    bool first = true;
    for (;;) {
        if (j >= len_) return Fail(RXEPART, len_);
        uint8_t c = p_[j];
        int rc = RXSUCCESS;
        if (c == ']' && !first) {
            j++;
            break;
        }
        if (c == '\\') {
            if (j + 1 >= len_) return Fail(RXEPART, len_);
            uint8_t e = p_[j + 1];
            const ClassLetter *letter = e >= 'a' && e <= 'z' ? FindClassLetter(e) : nullptr;
            for (int k = 0; letter != nullptr && k < letter->count && rc == RXSUCCESS; k++) {
                rc = AddPair(letter->pairs[k]);
            }
            if (letter == nullptr) rc = AddPair({e, e});
            j += 2;
        } else if (c == '-' && !first && j + 1 < len_ && p_[j + 1] != ']') {
            // A range: the byte after '-' becomes the high byte of the last member.
            uint8_t high = p_[j + 1];
            if (high < chars_[charsCount_ - 1]) return Fail(RXERANGE, j + 1);
            chars_[charsCount_ - 1] = high;
            j += 2;
        } else {
            rc = AddPair({c, c});
            j++;
        }
        if (rc != RXSUCCESS) return rc;
        first = false;
    }
    i_ = j;
    uint32_t op = negated ? SRX_MATCH_CHARSET_INV : SRX_MATCH_CHARSET;
    int rc = Append(MakeInstr(op, 0, start, static_cast<uint32_t>(charsCount_) - start));
    lastOperand_ = count_ - 1;
    return rc;
}

int Compiler::Open() {
    if (depth_ >= SRX_MAX_NESTING) return Fail(RXELIMIT, i_);
    Group group{0, 0, kNone, -1};
    if (captureCount_ < SRX_MAX_CAPTURES) {
        group.slot = captureCount_++;
        int rc = Append(MakeInstr(SRX_CAPTURE_START, 0, static_cast<uint32_t>(group.slot)));
        if (rc != RXSUCCESS) return rc;
        group.start = count_ - 1;
    } else {
        MergeTail();
        group.start = count_;
    }
    group.altStart = count_;
    fence_ = count_;
    groups_[++depth_] = group;
    lastOperand_ = kNone;
    i_++;
    return RXSUCCESS;
}

// Close ends the innermost group; `at` is the offset of its ')' (the pattern
// length when the pattern ends with the group open).
int Compiler::Close(size_t at) {
    if (depth_ == 0) return Fail(RXEUNEXP, at);
    if (AlternativeEmpty()) return Fail(at == len_ ? RXEPART : RXEUNEXP, at);
    const Group group = groups_[depth_--];
    MergeTail();
    ResolvePending(group, count_);
    if (group.slot >= 0) {
        int rc = Append(MakeInstr(SRX_CAPTURE_END, 0, static_cast<uint32_t>(group.slot)));
        if (rc != RXSUCCESS) return rc;
    }
    fence_ = count_;
    lastOperand_ = group.start;
    return RXSUCCESS;
}

// Alternative ends the current alternative at '|': a pending JUMP to the end
// of the group, and a BACKTRK_JUMP in front of the alternative that tries the
// next one when this one fails.
int Compiler::Alternative() {
    if (AlternativeEmpty()) return Fail(RXEUNEXP, i_);
    Group &group = groups_[depth_];
    uint32_t chain = group.pendingHead == kNone ? 0 : group.pendingHead + 1;
    int rc = Append(MakeInstr(SRX_JUMP, 0, chain));
    if (rc != RXSUCCESS) return rc;
    rc = Insert(group.altStart, MakeInstr(SRX_BACKTRK_JUMP, count_ + 1));
    if (rc != RXSUCCESS) return rc;
    group.pendingHead = count_ - 1;
    group.altStart = count_;
    fence_ = count_;
    lastOperand_ = kNone;
    i_++;
    return RXSUCCESS;
}

// ParseNumber reads decimal digits at i_ (at least one is there).
int Compiler::ParseNumber(uint32_t *value) {
    uint64_t v = 0;
    while (i_ < len_ && IsDigit(p_[i_])) {
        v = v * 10 + static_cast<uint64_t>(p_[i_] - '0');
        if (v > 0xFFFFFFFFull) return Fail(RXELIMIT, i_);
        i_++;
    }
    *value = static_cast<uint32_t>(v);
    return RXSUCCESS;
}

// ParseCount reads {n}, {n,} or {n,m} with i_ at '{'.
int Compiler::ParseCount(uint32_t *min, uint32_t *max) {
    i_++;
    if (i_ >= len_) return Fail(RXEPART, len_);
    if (!IsDigit(p_[i_])) return Fail(RXEUNEXP, i_);
    int rc = ParseNumber(min);
    if (rc != RXSUCCESS) return rc;
    if (i_ >= len_) return Fail(RXEPART, len_);
    *max = *min;
    if (p_[i_] == ',') {
        i_++;
        if (i_ >= len_) return Fail(RXEPART, len_);
        *max = SRX_UNBOUNDED;
        if (IsDigit(p_[i_])) {
            size_t maxAt = i_;
            rc = ParseNumber(max);
            if (rc != RXSUCCESS) return rc;
            if (*max < *min) return Fail(RXERANGE, maxAt);
            if (i_ >= len_) return Fail(RXEPART, len_);
        }
    }
    if (p_[i_] != '}') return Fail(RXEUNEXP, i_);
    i_++;
    return RXSUCCESS;
}

int Compiler::Quantifier() {
    if (lastOperand_ == kNone) return Fail(RXEUNEXP, i_);
    uint32_t min = 0, max = SRX_UNBOUNDED;
    switch (p_[i_]) {
        case '*':
            i_++;
            break;
        case '+':
            min = 1;
            i_++;
            break;
        case '?':
            max = 1;
            i_++;
            break;
        default: {
            int rc = ParseCount(&min, &max);
            if (rc != RXSUCCESS) return rc;
        }
    }
    uint32_t op = SRX_REPEAT_GREEDY;
    if (i_ < len_ && p_[i_] == '?') {
        op = SRX_REPEAT_LAZY;
        i_++;
    }
    uint32_t operand = lastOperand_;
    lastOperand_ = kNone;
    int rc = Insert(operand, MakeInstr(SRX_JUMP, 0, kJumpEntersRepeat));
    if (rc == RXSUCCESS) rc = Append(MakeInstr(op, operand + 1, min, max));
    if (rc == RXSUCCESS) SetTarget(instrs_[operand], count_ - 1);
    return rc;
}

int Compiler::Step(uint8_t c) {
    switch (c) {
        case '\\':
            return Escape();
        case '[':
            return Class();
        case '(':
            return Open();
        case ')': {
            int rc = Close(i_);
            i_++;
            return rc;
        }
        case '|':
            return Alternative();
        case '*':
        case '+':
        case '?':
        case '{':
            return Quantifier();
        case '^':
        case '$': {
            int rc = Append(MakeInstr(c == '^' ? SRX_MATCH_SLSTART : SRX_MATCH_SLEND));
            lastOperand_ = kNone;
            i_++;
            return rc;
        }
        case '.':
            i_++;
            return Dot();
        case ']':
        case '}':
            return Fail(RXEUNEXP, i_);
        default:
            i_++;
            return Literal(c);
    }
}

int Compiler::Finish() {
    size_t opening = 0;
    while (opening < len_ && p_[opening] == '(') opening++;
    if (opening == len_) return Fail(RXEEMPTY, 0);
    // Groups still open close as if their ')' stood at the end.
    while (depth_ > 0) {
        int rc = Close(len_);
        if (rc != RXSUCCESS) return rc;
    }
    if (AlternativeEmpty()) return Fail(RXEPART, len_);
    MergeTail();
    ResolvePending(groups_[0], count_);
    int rc = Append(MakeInstr(SRX_CAPTURE_END, 0, 0));
    if (rc == RXSUCCESS) rc = Append(MakeInstr(SRX_MATCH_DONE));
    return rc;
}

int Compiler::Run() {
    groups_[0] = Group{0, 1, kNone, 0};
    int rc = Append(MakeInstr(SRX_CAPTURE_START, 0, 0));
    fence_ = 1;
    while (rc == RXSUCCESS && i_ < len_) rc = Step(p_[i_]);
    return rc == RXSUCCESS ? Finish() : rc;
}

int ParseModifiers(const char *modifiers, uint8_t *flags, uint32_t *pos) {
    *flags = 0;
    for (uint32_t k = 0; modifiers != nullptr && modifiers[k] != '\0'; k++) {
        switch (modifiers[k]) {
            case 'm':
                *flags |= SRX_FLAG_MULTILINE;
                break;
            case 'i':
                *flags |= SRX_FLAG_NOCASE;
                break;
            case 's':
                *flags |= SRX_FLAG_DOTALL;
                break;
            default:
                *pos = k;
                return RXEINMOD;
        }
    }
    return RXSUCCESS;
}

void SetError(uint64_t *error, int code, uint32_t pos) {
    if (error != nullptr) *error = static_cast<uint32_t>(code) | (static_cast<uint64_t>(pos) << 32);
}

void ReleaseExpr(srxExpr_s *expr) {
    srx_MemFunc memfn = expr->memfn;
    void *ud = expr->userdata;
    MemRelease(memfn, ud, &expr->instrs);
    MemRelease(memfn, ud, &expr->chars);
    MemRelease(memfn, ud, &expr->states);
    MemRelease(memfn, ud, &expr->iternum);
    MemRelease(memfn, ud, &expr->classOf);
    MemRelease(memfn, ud, &expr->classMaps);
    MemRelease(memfn, ud, &expr->possessive);
    memfn(ud, expr, 0);
}

}  // namespace
}  // namespace zb::srx

extern "C" {

void *srx_DefaultMemFunc(void * /*userdata*/, void *ptr, size_t size) {
    if (size == 0) {
        std::free(ptr);
        return nullptr;
    }
    void *block = std::realloc(ptr, size);
    if (block == nullptr) ZB_LOG_SYSERR("realloc", "regex/srx");
    return block;
}

srxExpr_t *srx_CreateExt(const char *pattern, size_t len, const char *modifiers, uint64_t *error, srx_MemFunc memfn,
                         void *userdata) {
    using namespace zb::srx;
    if (memfn == nullptr) memfn = srx_DefaultMemFunc;
    uint8_t flags = 0;
    uint32_t pos = 0;
    int rc = ParseModifiers(modifiers, &flags, &pos);
    if (rc == RXSUCCESS && (len == 0 || pattern == nullptr)) rc = RXEEMPTY;
    // Offsets into the pattern share the 28-bit limit of subject offsets.
    if (rc == RXSUCCESS && len > SRX_MAX_SUBJECT) {
        rc = RXELIMIT;
        pos = SRX_MAX_SUBJECT;
    }
    if (rc != RXSUCCESS) {
        SetError(error, rc, pos);
        return nullptr;
    }
    Compiler compiler(memfn, userdata, reinterpret_cast<const uint8_t *>(pattern), static_cast<uint32_t>(len), flags);
    rc = compiler.Run();
    if (rc != RXSUCCESS) {
        SetError(error, rc, compiler.Position());
        return nullptr;
    }
    auto *expr = static_cast<srxExpr_s *>(memfn(userdata, nullptr, sizeof(srxExpr_s)));
    if (expr == nullptr) {
        SetError(error, RXENOMEM, 0);
        return nullptr;
    }
    std::memset(static_cast<void *>(expr), 0, sizeof(*expr));
    expr->memfn = memfn;
    expr->userdata = userdata;
    expr->flags = flags;
    expr->capture_count = compiler.CaptureCount();
    compiler.Release(expr);
    std::memset(expr->captures, 0xFF, sizeof(expr->captures));
    if (!BuildMatchAids(expr)) {
        ReleaseExpr(expr);
        SetError(error, RXENOMEM, 0);
        return nullptr;
    }
    SetError(error, RXSUCCESS, 0);
    return expr;
}

void srx_Destroy(srxExpr_t *expr) {
    if (expr != nullptr) zb::srx::ReleaseExpr(expr);
}

}  // extern "C"
