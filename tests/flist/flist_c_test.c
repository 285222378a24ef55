/* The public header of the file lister must be valid C: this file is compiled
 * as C11 and linked into the lister tests. */
#include <zembra/flist.h>

int FlistHeaderCompiles(void);

int FlistHeaderCompiles(void) {
    static const uint64_t window[2] = {0, 0};
    inputFiles_t input = {NULL, ".", NULL, NULL, window};
    char path[] = "./a//b/";
    CleanPath(path);
    return (int)(sizeof input + (input.nameQueue == NULL) + ZB_SUBDIR_LAYOUTS + ZB_MAX_PATH + path[0]);
}
