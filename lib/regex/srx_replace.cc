// srx_replace.cc: search-and-replace over a whole subject.

#include "regex/srx_internal.h"

namespace zb::srx {
namespace {

// The text being built, through the expression's memory function.
class Output {
   public:
    explicit Output(srxExpr_s *expr) : e_(expr) {}
    ~Output() { MemRelease(e_->memfn, e_->userdata, &data_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    [[nodiscard]] bool Add(const char *bytes, size_t n) {
        if (n == 0) return true;
        if (!MemGrow(e_->memfn, e_->userdata, &data_, &cap_, size_ + n + 1)) return false;
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
        return true;
    }
    size_t Size() const { return size_; }
    // Finish NUL-terminates the text and hands it over.
    char *Finish(size_t *outlen) {
        if (!MemGrow(e_->memfn, e_->userdata, &data_, &cap_, size_ + 1)) return nullptr;
        data_[size_] = '\0';
        if (outlen != nullptr) *outlen = size_;
        char *text = data_;
        data_ = nullptr;
        return text;
    }

   private:
    srxExpr_s *e_;
    char *data_ = nullptr;
    size_t size_ = 0, cap_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Replacement text written costs one unit of work per this many bytes: a
// long replacement at many matches (x* at every byte) must not make a
// replace of a short subject write gigabytes.
constexpr size_t kOutputBytesPerUnit = 2;

// AddReplacement expands one replacement for the current captures.
bool AddReplacement(srxExpr_s *e, const char *subject, const char *rep, size_t replen, Output &out) {
    for (size_t k = 0; k < replen; k++) {
        char c = rep[k];
        bool marker = c == '\\' || c == '$';
        if (marker && k + 1 < replen && IsDigit(rep[k + 1])) {
            int slot = rep[k + 1] - '0';
            uint32_t from = slot < e->capture_count ? e->captures[slot][0] : RX_NULL_OFFSET;
            uint32_t to = slot < e->capture_count ? e->captures[slot][1] : RX_NULL_OFFSET;
            if (from != RX_NULL_OFFSET && to != RX_NULL_OFFSET && to >= from) {
                if (!out.Add(subject + from, to - from)) return false;
            }
            k++;
        } else if (marker && k + 1 < replen && rep[k + 1] == c) {
            if (!out.Add(&c, 1)) return false;
            k++;
        } else if (!out.Add(&c, 1)) {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace zb::srx

extern "C" {

char *srx_ReplaceExt(srxExpr_t *expr, const char *subject, size_t len, const char *replacement, size_t replen,
                     size_t *outlen) {
    using namespace zb::srx;
    if (expr == nullptr || (subject == nullptr && len > 0) || (replacement == nullptr && replen > 0)) return nullptr;
    Output out(expr);
    const auto *bytes = reinterpret_cast<const uint8_t *>(subject);
    std::memset(expr->captures, 0xFF, sizeof(expr->captures));
    expr->subject = subject;
    // Every search runs over the whole subject from the current offset, so
    // that '^' and back-references see the real subject, not the rest of it.
    // All of them share one work budget: a pattern that costs much per
    // search (.*X|a) must not make the whole replace take quadratic time.
    // When the budget runs out, the rest of the subject is kept unchanged.
    size_t pos = 0;
    SearchRun run(len <= SRX_MAX_SUBJECT ? static_cast<uint32_t>(len) : 0);
    while (pos < len && len <= SRX_MAX_SUBJECT) {
        std::memset(expr->captures, 0xFF, sizeof(expr->captures));
        int rc = Match(expr, bytes, static_cast<uint32_t>(len), static_cast<uint32_t>(pos), &run);
        if (rc == kOutOfMemory) return nullptr;
        if (rc != 1) {
            // No stale captures from a search cut short by the budget.
            std::memset(expr->captures, 0xFF, sizeof(expr->captures));
            break;
        }
        size_t from = expr->captures[0][0], to = expr->captures[0][1];
        if (!out.Add(subject + pos, from - pos)) return nullptr;
        size_t before = out.Size();
        if (!AddReplacement(expr, subject, replacement, replen, out)) return nullptr;
        uint64_t written = (out.Size() - before) / kOutputBytesPerUnit;
        run.budget -= written < run.budget ? written : run.budget;
        pos = to;
        if (to == from) {
            // An empty match: keep the byte after it and move on.
            if (from < len && !out.Add(subject + from, 1)) return nullptr;
            pos = from + 1;
        }
    }
    ReleaseLargeStacks(expr);
    if (pos < len && !out.Add(subject + pos, len - pos)) return nullptr;
    return out.Finish(outlen);
}

void srx_FreeReplaced(srxExpr_t *expr, char *text) {
    if (expr != nullptr && text != nullptr) expr->memfn(expr->userdata, text, 0);
}

}  // extern "C"
