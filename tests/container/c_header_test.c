/* The public headers of the container must be valid C: this file is compiled
 * as C11 and linked into the container tests. */
#include <zembra/queue.h>
#include <zembra/zbfile.h>

int CHeaderCompiles(void);

int CHeaderCompiles(void) {
    dataBlock_t block = {0, 0, ZB_BLOCK_RECORDS, 0};
    fileHeaderV2_t header = {ZB_MAGIC, ZB_LAYOUT_VERSION_2, ZB_APP_VERSION, 0, ZB_COMPRESS_LZ4, 0, 0, 0, 0, 0, 0};
    return (int)(sizeof(fileHeaderV2_t) + sizeof(dataBlock_t) + sizeof(statRecord_t) + header.compression +
                 (GetCursor(&block) != 0));
}
