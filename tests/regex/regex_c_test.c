/* Compiled as C: proves the public header is valid C and usable from it. */
#include <string.h>
#include <zembra/srx.h>

int srx_c_header_check(void);

int srx_c_header_check(void) {
    uint64_t error = 1;
    srxExpr_t *expr = srx_CreateExt("b+", 2, "i", &error, srx_DefaultMemFunc, NULL);
    uint64_t start = 0, end = 0;
    int ok = expr != NULL && error == 0 && srx_MatchExt(expr, "aBbc", 4, 0) == 1 &&
             srx_GetCaptured(expr, 0, &start, &end) == 1 && start == 1 && end == 3 && srx_GetCaptureCount(expr) == 1;
    srx_Destroy(expr);
    return ok;
}
