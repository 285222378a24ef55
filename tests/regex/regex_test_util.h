// Helpers shared by the regex tests.
#ifndef ZB_TESTS_REGEX_TEST_UTIL_H
#define ZB_TESTS_REGEX_TEST_UTIL_H

#include <zembra/srx.h>

#include <cstring>
#include <memory>
#include <string>

namespace zb::srxtest {

struct ExprDeleter {
    void operator()(srxExpr_t *expr) const { srx_Destroy(expr); }
};
using Expr = std::unique_ptr<srxExpr_t, ExprDeleter>;

inline Expr Compile(const std::string &pattern, const char *mods = "") {
    return Expr(srx_CreateExt(pattern.data(), pattern.size(), mods, nullptr, nullptr, nullptr));
}

// ErrorOf describes why a pattern does not compile, for failure messages.
inline std::string ErrorOf(const std::string &pattern, const char *mods) {
    uint64_t error = 0;
    srx_Destroy(srx_CreateExt(pattern.data(), pattern.size(), mods, &error, nullptr, nullptr));
    return "compile error " + std::to_string(SRX_ERROR_CODE(error)) + " at " + std::to_string(SRX_ERROR_POS(error));
}

}  // namespace zb::srxtest

#endif
