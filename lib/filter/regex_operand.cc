// The operand of payload regular expression terms.
#include <utility>

#include "filter/filter_internal.h"

namespace zb {

// Keeps the pattern and modifiers text so that CompileCopy can build more expressions later. When
// the pattern does not compile it returns null, with srx_CreateExt's code left in *error.
std::unique_ptr<FilterRegex> FilterRegex::Create(const std::string &pattern, const std::string &modifiers,
                                                 uint64_t *error) {
    std::unique_ptr<FilterRegex> regex(new FilterRegex);
    regex->pattern_ = pattern;
    regex->modifiers_ = modifiers;
    regex->expr_ = srx_CreateExt(pattern.data(), pattern.size(), modifiers.c_str(), error, nullptr, nullptr);
    if (regex->expr_ == nullptr) return nullptr;
    return regex;
}

FilterRegex::~FilterRegex() { srx_Destroy(expr_); }

// Builds a new compiled expression, apart from expr_, from the stored text; no error code is
// reported here.
srxExpr_t *FilterRegex::CompileCopy() const {
    return srx_CreateExt(pattern_.data(), pattern_.size(), modifiers_.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace zb
