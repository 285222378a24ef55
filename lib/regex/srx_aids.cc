// srx_aids.cc: what the matcher derives from a finished program once: one
// byte table per class instruction, and the bytes a match can begin with.
//
// Both only make the matcher faster; neither changes what matches. The start
// aid lets the search skip start positions at which the program would fail on
// its first consuming instruction anyway.

#include "regex/srx_internal.h"

namespace zb::srx {
namespace {

// A temporary array through the memory function, released on scope exit.
template <typename T>
class TempArray {
   public:
    TempArray(srx_MemFunc memfn, void *userdata) : memfn_(memfn), userdata_(userdata) {}
    ~TempArray() { MemRelease(memfn_, userdata_, &data_); }
    TempArray(const TempArray &) = delete;
    TempArray &operator=(const TempArray &) = delete;

    [[nodiscard]] bool Reserve(size_t n) { return MemGrow(memfn_, userdata_, &data_, &cap_, n); }
    T &operator[](size_t k) { return data_[k]; }

   private:
    srx_MemFunc memfn_;
    void *userdata_;
    T *data_ = nullptr;
    size_t cap_ = 0;
};

bool IsClass(uint32_t op) { return op == SRX_MATCH_CHARSET || op == SRX_MATCH_CHARSET_INV; }

// FillClassMap marks the bytes an instruction's class accepts: a byte lies in
// the class if it (or, with flag i, its other-case letter) lies in a pair;
// the inverted class accepts the others.
void FillClassMap(const srxExpr_s *e, const srxInstr_t &in, uint8_t *map) {
    uint8_t in_pairs[256] = {};
    for (uint32_t k = 0; k + 1 < in.arg2; k += 2) {
        uint8_t low = e->chars[in.arg1 + k];
        uint8_t high = e->chars[in.arg1 + k + 1];
        for (unsigned b = low; b <= high; b++) in_pairs[b] = 1;
    }
    bool nocase = (e->flags & SRX_FLAG_NOCASE) != 0;
    bool inverted = OpOf(in) == SRX_MATCH_CHARSET_INV;
    for (unsigned b = 0; b < 256; b++) {
        bool member = in_pairs[b] || (nocase && in_pairs[OtherCase(static_cast<uint8_t>(b))]);
        map[b] = member != inverted;
    }
}

bool BuildClassMaps(srxExpr_s *e) {
    uint32_t classes = 0;
    for (uint32_t k = 0; k < e->instrs_count; k++) classes += IsClass(OpOf(e->instrs[k]));
    if (classes == 0) return true;
    size_t cap = 0;
    if (!MemGrow(e->memfn, e->userdata, &e->classOf, &cap, e->instrs_count)) return false;
    cap = 0;
    if (!MemGrow(e->memfn, e->userdata, &e->classMaps, &cap, classes)) return false;
    uint32_t next = 0;
    for (uint32_t k = 0; k < e->instrs_count; k++) {
        e->classOf[k] = 0;
        if (!IsClass(OpOf(e->instrs[k]))) continue;
        e->classOf[k] = next;
        FillClassMap(e, e->instrs[k], e->classMaps[next++]);
    }
    return true;
}

// FirstByteMap marks the bytes that the byte test at `k` (a class or a
// string) accepts first.
void FirstByteMap(const srxExpr_s *e, uint32_t k, uint8_t *map) {
    const srxInstr_t &in = e->instrs[k];
    if (IsClass(OpOf(in))) {
        std::memcpy(map, e->classMaps[e->classOf[k]], 256);
        return;
    }
    std::memset(map, 0, 256);
    uint8_t c = e->chars[in.arg1];
    map[c] = 1;
    if (e->flags & SRX_FLAG_NOCASE) map[OtherCase(c)] = 1;
}

// GivesBackInVain: whether the greedy byte loop entered by the JUMP at `k`
// is followed, past captures only, by a byte test that no byte of the loop
// passes. Each byte given back would then stand where that test fails, so
// giving back can never lead to a match.
bool GivesBackInVain(const srxExpr_s *e, uint32_t k) {
    const srxInstr_t *prog = e->instrs;
    if (OpOf(prog[k]) != SRX_JUMP || prog[k].arg1 != kJumpEntersRepeat || !IsByteLoop(prog, k) ||
        OpOf(prog[k + 2]) != SRX_REPEAT_GREEDY)
        return false;
    uint32_t next = k + 3;
    while (OpOf(prog[next]) == SRX_CAPTURE_START || OpOf(prog[next]) == SRX_CAPTURE_END) next++;
    uint32_t op = OpOf(prog[next]);
    if (!IsClass(op) && !(op == SRX_MATCH_STRING && prog[next].arg2 > 0)) return false;
    uint8_t loop[256], after[256];
    FirstByteMap(e, k + 1, loop);
    FirstByteMap(e, next, after);
    for (unsigned b = 0; b < 256; b++) {
        if (loop[b] && after[b]) return false;
    }
    return true;
}

bool BuildPossessiveLoops(srxExpr_s *e) {
    bool any = false;
    for (uint32_t k = 0; k < e->instrs_count && !any; k++) any = GivesBackInVain(e, k);
    if (!any) return true;
    size_t cap = 0;
    if (!MemGrow(e->memfn, e->userdata, &e->possessive, &cap, e->instrs_count)) return false;
    for (uint32_t k = 0; k < e->instrs_count; k++) e->possessive[k] = GivesBackInVain(e, k);
    return true;
}

// AddFirstBytes adds what instruction `k` can consume first, or pushes the
// instructions it passes on to without consuming. Returns false if a match
// may get past it without consuming any byte at a position after offset 0.
bool AddFirstBytes(srxExpr_s *e, uint32_t k, TempArray<uint32_t> &work, size_t *top) {
    srxStartAid_s &aid = e->start;
    const srxInstr_t &in = e->instrs[k];
    bool nocase = (e->flags & SRX_FLAG_NOCASE) != 0;
    switch (OpOf(in)) {
        case SRX_MATCH_DONE:
        case SRX_MATCH_SLEND:
        case SRX_MATCH_BACKREF:  // may capture nothing
            return false;
        case SRX_MATCH_STRING: {
            uint8_t c = e->chars[in.arg1];
            aid.firstBytes[c] = 1;
            if (nocase) aid.firstBytes[OtherCase(c)] = 1;
            return true;
        }
        case SRX_MATCH_CHARSET:
        case SRX_MATCH_CHARSET_INV: {
            const uint8_t *map = e->classMaps[e->classOf[k]];
            for (unsigned b = 0; b < 256; b++) aid.firstBytes[b] |= map[b];
            return true;
        }
        case SRX_MATCH_SLSTART:
            // Consumes nothing only at offset 0; elsewhere (flag m) a line break.
            aid.tryOffsetZero = 1;
            if (e->flags & SRX_FLAG_MULTILINE) aid.firstBytes[uint8_t{'\n'}] = aid.firstBytes[uint8_t{'\r'}] = 1;
            return true;
        case SRX_JUMP: {
            // A repeat with a minimum enters its body first: its way out
            // needs an iteration, and the body's end leads there anyway.
            const srxInstr_t &repeat = e->instrs[TargetOf(in)];
            bool bodyFirst = in.arg1 == kJumpEntersRepeat && repeat.arg1 > 0;
            work[(*top)++] = bodyFirst ? TargetOf(repeat) : TargetOf(in);
            return true;
        }
        case SRX_BACKTRK_JUMP:
        case SRX_REPEAT_GREEDY:
        case SRX_REPEAT_LAZY:
            work[(*top)++] = TargetOf(in);
            work[(*top)++] = k + 1;
            return true;
        default:  // captures
            work[(*top)++] = k + 1;
            return true;
    }
}

// Commonness: a rough rank of how often a byte occurs in payloads (text
// protocols and binary data), higher for more common bytes. Only the order
// matters: a literal is searched for by its least common byte.
unsigned Commonness(uint8_t b) {
    static constexpr char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";  // English letter frequency
    if (b == ' ' || b == 0x00 || b == 0xFF) return 250;               // fill and padding bytes
    if (b >= 'a' && b <= 'z') return 200 - 4 * static_cast<unsigned>(std::strchr(kLetters, b) - kLetters);
    if (b >= 'A' && b <= 'Z') return 100 - 2 * static_cast<unsigned>(std::strchr(kLetters, b + 32) - kLetters);
    if (b >= '0' && b <= '9') return 150;
    if (b == '\r' || b == '\n' || b == '\t' || b == '.' || b == '/' || b == '-' || b == ':' || b == '=') return 140;
    if (b >= 0x21 && b <= 0x7E) return 60;  // other punctuation
    return 20;                              // other control bytes, bytes above 0x7E
}

uint32_t RareOffset(const uint8_t *literal, uint32_t len) {
    uint32_t best = 0;
    for (uint32_t k = 1; k < len; k++) {
        if (Commonness(literal[k]) < Commonness(literal[best])) best = k;
    }
    return best;
}

bool BuildStartAid(srxExpr_s *e) {
    srxStartAid_s &aid = e->start;
    aid = srxStartAid_s{};
    uint32_t n = e->instrs_count;
    TempArray<uint8_t> seen(e->memfn, e->userdata);
    TempArray<uint32_t> work(e->memfn, e->userdata);
    // Each instruction is expanded once and pushes at most two successors.
    if (!seen.Reserve(n) || !work.Reserve(2 * static_cast<size_t>(n) + 1)) return false;
    for (uint32_t k = 0; k < n; k++) seen[k] = 0;
    size_t top = 0;
    work[top++] = 1;
    bool exact = true;
    while (top > 0 && exact) {
        uint32_t k = work[--top];
        if (seen[k]) continue;
        seen[k] = 1;
        exact = AddFirstBytes(e, k, work, &top);
    }
    bool prefix = OpOf(e->instrs[1]) == SRX_MATCH_STRING;
    bool nocase = (e->flags & SRX_FLAG_NOCASE) != 0;
    if (!exact) aid = srxStartAid_s{};
    aid.literalPrefix = prefix && !nocase;
    aid.foldedPrefix = prefix && nocase;
    if (aid.literalPrefix) aid.rareOffset = RareOffset(e->chars + e->instrs[1].arg1, e->instrs[1].arg2);
    const srxInstr_t &first = e->instrs[1];
    aid.leadingLoop = OpOf(first) == SRX_JUMP && first.arg1 == kJumpEntersRepeat && IsByteLoop(e->instrs, 1) &&
                      e->instrs[3].arg2 == SRX_UNBOUNDED;
    if (!exact) return true;
    unsigned members = 0;
    for (unsigned b = 0; b < 256; b++) {
        if (!aid.firstBytes[b]) continue;
        if (members < 2) aid.firstByte[members] = static_cast<uint8_t>(b);
        members++;
    }
    aid.firstCount = static_cast<uint8_t>(members < 3 ? members : 3);
    aid.noneButZero = members == 0;
    aid.useFirstBytes = members < 256;
    return true;
}

}  // namespace

bool BuildMatchAids(srxExpr_s *expr) {
    return BuildClassMaps(expr) && BuildPossessiveLoops(expr) && BuildStartAid(expr);
}

}  // namespace zb::srx
