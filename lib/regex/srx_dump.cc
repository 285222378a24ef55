// srx_dump.cc: the listing of a compiled program.

#include <cstdio>

#include "regex/srx_internal.h"

namespace zb::srx {
namespace {

// Indexed by opcode value, so the order of names must follow the SRX_* opcode numbering; only the
// default case of DumpInstr checks the bounds.
const char *const kOpNames[] = {
    "MATCH_DONE",    "MATCH_CHARSET", "MATCH_CHARSET_INV", "MATCH_STRING", "MATCH_BACKREF",
    "MATCH_SLSTART", "MATCH_SLEND",   "REPEAT_GREEDY",     "REPEAT_LAZY",  "JUMP",
    "BACKTRK_JUMP",  "CAPTURE_START", "CAPTURE_END",
};

// Printable ASCII as it is, every other byte as its number in brackets.
void PutByte(uint8_t c, FILE *out) {
    if (c >= 32 && c <= 126) {
        std::fputc(c, out);
    } else {
        std::fprintf(out, "[%u]", c);
    }
}

// Prints one line for one instruction; the byte-carrying instructions read arg2 bytes of e->chars
// starting at arg1.
void DumpInstr(const srxExpr_s *e, const srxInstr_t &in, FILE *out) {
    uint32_t op = OpOf(in);
    switch (op) {
        case SRX_MATCH_CHARSET:
        case SRX_MATCH_CHARSET_INV:
            // arg2 counts bytes, not ranges: each range is a low and a high byte, and '-' goes
            // before every high byte. For \d the pair ('0','9') gives "ranges[2]=0-9".
            std::fprintf(out, "%s (ranges[%u]=", kOpNames[op], in.arg2);
            for (uint32_t k = 0; k < in.arg2; k++) {
                if (k % 2 == 1) std::fputc('-', out);
                PutByte(e->chars[in.arg1 + k], out);
            }
            std::fputs(")\n", out);
            break;
        case SRX_MATCH_STRING:
            std::fprintf(out, "MATCH_STRING (str[%u]=", in.arg2);
            for (uint32_t k = 0; k < in.arg2; k++) PutByte(e->chars[in.arg1 + k], out);
            std::fputs(")\n", out);
            break;
        case SRX_MATCH_BACKREF:
        case SRX_CAPTURE_START:
        case SRX_CAPTURE_END:
            std::fprintf(out, "%s (slot=%d)\n", kOpNames[op], static_cast<int>(in.arg1));
            break;
        case SRX_REPEAT_GREEDY:
        case SRX_REPEAT_LAZY:
            // arg1 and arg2 are the minimum and maximum; an unbounded maximum prints as the number
            // SRX_UNBOUNDED.
            std::fprintf(out, "%s (%u-%u, jump=%u)\n", kOpNames[op], in.arg1, in.arg2, TargetOf(in));
            break;
        case SRX_JUMP:
            std::fprintf(out, "JUMP (to=%u)\n", TargetOf(in));
            break;
        case SRX_BACKTRK_JUMP:
            std::fprintf(out, "BACKTRK_JUMP (to=%u)\n", TargetOf(in));
            break;
        default:
            // Reached by MATCH_DONE, MATCH_SLSTART and MATCH_SLEND, and by any opcode past the
            // table, which prints "?".
            std::fprintf(out, "%s\n", op < sizeof(kOpNames) / sizeof(kOpNames[0]) ? kOpNames[op] : "?");
            break;
    }
}

}  // namespace
}  // namespace zb::srx

// A null expression or stream prints nothing.
extern "C" void srx_DumpToFile(const srxExpr_t *expr, FILE *out) {
    if (expr == nullptr || out == nullptr) return;
    std::fputs("instructions\n{\n", out);
    for (uint32_t k = 0; k < expr->instrs_count; k++) {
        const srxInstr_t &in = expr->instrs[k];
        std::fprintf(out, "  [%03u] ", k);
        zb::srx::DumpInstr(expr, in, out);
        // The listing stops at the first MATCH_DONE even if instrs_count goes further.
        if (zb::srx::OpOf(in) == SRX_MATCH_DONE) break;
    }
    std::fputs("}\n", out);
}
