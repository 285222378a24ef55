// Layout-1 files: their header and statistics record are mapped onto the
// layout-2 model when such a file is opened; the file itself is not changed.

#include "container/compat_1_6_x.h"

#include <unistd.h>
#include <zembra/util.h>

#include <cerrno>
#include <cstring>

#include "common/log_internal.h"
#include "container/zbfile_internal.h"

namespace zb {
namespace {

uint8_t MethodOfV1Flags(uint32_t flags) {
    // LZO wins over bzip2, bzip2 over LZ4, as the old writers set only one.
    if (flags & ZB_V1_FLAG_LZO) return ZB_COMPRESS_LZO;
    if (flags & ZB_V1_FLAG_BZ2) return ZB_COMPRESS_BZ2;
    if (flags & ZB_V1_FLAG_LZ4) return ZB_COMPRESS_LZ4;
    return ZB_COMPRESS_NONE;
}

void MapStatRecord(const statRecordV1_t &old, statRecord_t *stat) {
    stat->numflows = old.numflows;
    stat->numbytes = old.numbytes;
    stat->numpackets = old.numpackets;
    stat->numflows_tcp = old.numflows_tcp;
    stat->numflows_udp = old.numflows_udp;
    stat->numflows_icmp = old.numflows_icmp;
    stat->numflows_other = old.numflows_other;
    stat->numbytes_tcp = old.numbytes_tcp;
    stat->numbytes_udp = old.numbytes_udp;
    stat->numbytes_icmp = old.numbytes_icmp;
    stat->numbytes_other = old.numbytes_other;
    stat->numpackets_tcp = old.numpackets_tcp;
    stat->numpackets_udp = old.numpackets_udp;
    stat->numpackets_icmp = old.numpackets_icmp;
    stat->numpackets_other = old.numpackets_other;
    stat->firstSeen = uint64_t{old.first_seen} * 1000 + old.msec_first;
    stat->lastSeen = uint64_t{old.last_seen} * 1000 + old.msec_last;
    stat->sequence_failure = old.sequence_failure;
}

// ConvertHeader does the work; the caller releases the handle on failure.
bool ConvertHeader(flowFile_t *file, const char *name, const struct stat *status) {
    if (lseek(file->fd, 0, SEEK_SET) < 0) {
        ZB_LOG_SYSERR("lseek", "compat_1_6_x");
        return false;
    }
    fileHeaderV1_t old{};
    ssize_t got = ReadFull(file->fd, &old, sizeof(old));
    if (got < 0) {
        ZB_LOG_SYSERR("read", "compat_1_6_x");
        return false;
    }
    if (got == 0) {
        LogError("read() error in %s line %d: %s", "compat_1_6_x", __LINE__, "Unexpected end of file");
        return false;
    }
    if (static_cast<size_t>(got) != sizeof(old)) {
        LogError("Short read from file: %s", name);
        return false;
    }
    if (old.version != ZB_LAYOUT_VERSION_1) {
        LogError("Open file %s: bad version: %u", name, static_cast<unsigned>(old.version));
        return false;
    }

    fileHeaderV2_t *header = file->fileHeader;
    *header = fileHeaderV2_t{};
    header->magic = ZB_MAGIC;
    header->version = ZB_LAYOUT_VERSION_2;
    header->appVersion = ZB_APP_VERSION;
    header->created = static_cast<int64_t>(status->st_mtime);
    header->compression = MethodOfV1Flags(old.flags);
    header->creator = ZB_CREATOR_UNKNOWN;
    header->NumBlocks = old.NumBlocks;
    file->compressLevel = 0;
    if (old.ident[0] != '\0') {
        // Not terminated when the text fills all 128 bytes.
        file->ident = strndup(old.ident, sizeof(old.ident));
        if (!file->ident) {
            ZB_LOG_SYSERR("malloc", "compat_1_6_x");
            return false;
        }
    }

    // A short statistics record leaves the missing counters at 0.
    statRecordV1_t oldStat{};
    if (ReadFull(file->fd, &oldStat, sizeof(oldStat)) < 0) {
        ZB_LOG_SYSERR("read", "compat_1_6_x");
        return false;
    }
    MapStatRecord(oldStat, file->statRecord);
    return true;
}

}  // namespace

int Convert_v1fileHeader(flowFile_t *file, const char *name, const struct stat *status) {
    if (ConvertHeader(file, name, status)) return 1;
    DisposeFile(file);
    return 0;
}

}  // namespace zb
