/* Compiled as C: the public headers must be valid C and link against the
 * shared libraries. */
#include <stdio.h>
#include <string.h>
#include <zembra/barrier.h>
#include <zembra/conf.h>
#include <zembra/daemon.h>
#include <zembra/util.h>

int main(void) {
    char out[32];
    format_number(1500000, out, 0, 0);
    if (strcmp(out, "1.5 M") != 0) return 1;
    if (ConfOpen("none", "zembra") != 0) return 1;
    if (TestPath("/", ZB_PATH_DIR) != 2) return 1;
    printf("%s\n", versionString());
    return 0;
}
