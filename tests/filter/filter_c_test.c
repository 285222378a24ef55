/* Compiled as C: the public filter header must be valid C11 with the handle
 * layout the engine's byte offsets rely on, and usable from C. */
#include <stddef.h>
#include <string.h>
#include <zembra/filter.h>

_Static_assert(offsetof(recordHandle_t, extensionList) == 0, "slots first");
_Static_assert(sizeof(((recordHandle_t *)0)->extensionList) == 384, "48 slots");

/* filter_c_empty_filter compiles the empty filter and runs it on a record of
 * `length` bytes. Returns the verdict, or -1 when compiling failed. */
int filter_c_empty_filter(void *record, size_t length);

int filter_c_empty_filter(void *record, size_t length) {
    recordHandle_t handle;
    filterEngine_t *engine = CompileFilter("");
    int verdict;
    if (engine == NULL) return -1;
    memset(&handle, 0, sizeof(handle));
    MapRecordHandle(&handle, record, length, 0);
    verdict = FilterRecord(engine, &handle);
    ClearRecordHandle(&handle);
    DisposeFilter(engine);
    return verdict;
}
