// Reading files of the old layout 1 through the layout-2 model (not
// installed).
#ifndef ZB_COMPAT_1_6_X_H
#define ZB_COMPAT_1_6_X_H

#include <sys/stat.h>
#include <zembra/zbfile.h>

namespace zb {

// Convert_v1fileHeader reads the 140-byte layout-1 header and its 136-byte
// statistics record from the start of `file`'s descriptor and fills the
// handle's layout-2 header, ident and statistics; `status` gives the file's
// modification time as creation time. Returns 1 with the file positioned at
// the first data block, or 0 after logging why; the handle is then released.
[[nodiscard]] int Convert_v1fileHeader(flowFile_t *file, const char *name, const struct stat *status);

}  // namespace zb

#endif
