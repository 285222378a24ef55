/*
 * zbfile.h: the container file of libzbfile.
 *
 * A container file is a 40-byte header, a sequence of independently
 * compressed data blocks and an appendix block with the file's ident and
 * flow statistics. docs/container-format.md describes the bytes; this header
 * gives the structures (little-endian, copied to and from disk byte for byte)
 * and the operations that open, write, read and finish such files.
 *
 * Typical writer:
 *     flowFile_t *f = OpenNewFile(name, ZB_CREATOR_ZBEXIT, ZB_COMPRESS_LZ4, 0);
 *     dataBlock_t *b = WriteBlock(f, NULL);          // an empty block
 *     ... append records behind GetCursor(b), update NumRecords and size;
 *     b = WriteBlock(f, b);                          // hand over, get a new one
 *     FlushBlock(f, b); FlushFile(f); DisposeFile(f);
 * Typical reader:
 *     flowFile_t *f = OpenFile(name);
 *     for (dataBlock_t *b = ReadBlock(f, NULL); b; b = ReadBlock(f, b)) ...
 *     DisposeFile(f);
 */
#ifndef ZB_ZBFILE_H
#define ZB_ZBFILE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <zembra/queue.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* ---- File header ------------------------------------------------------ */

#define ZB_MAGIC 0xA50C
#define ZB_LAYOUT_VERSION_1 1
#define ZB_LAYOUT_VERSION_2 2
/* Version stamp this software writes into appVersion. */
#define ZB_APP_VERSION 0xF1070800u

/* fileHeaderV2_t: the 40-byte header at offset 0 of a layout-2 file. */
typedef struct fileHeaderV2_s {
    uint16_t magic;          /* ZB_MAGIC */
    uint16_t version;        /* ZB_LAYOUT_VERSION_2 */
    uint32_t appVersion;     /* version stamp of the writing software */
    int64_t created;         /* creation time, seconds since the epoch */
    uint8_t compression;     /* method of every block, ZB_COMPRESS_* */
    uint8_t encryption;      /* 0; anything else cannot be read */
    uint16_t appendixBlocks; /* number of appendix blocks; 0 = none */
    uint32_t creator;        /* ZB_CREATOR_* of the writing program */
    int64_t offAppendix;     /* file offset of the appendix; 0 = none */
    uint32_t BlockSize;      /* written as 0; only displayed */
    uint32_t NumBlocks;      /* data blocks, appendix not counted */
} fileHeaderV2_t;

/* Compression methods (fileHeaderV2_t.compression, low 16 bits of a
 * compression value). */
#define ZB_COMPRESS_NONE 0
#define ZB_COMPRESS_LZO 1
#define ZB_COMPRESS_BZ2 2
#define ZB_COMPRESS_LZ4 3
#define ZB_COMPRESS_ZSTD 4
#define ZB_COMPRESS_METHODS 5
/* zb_compressionText[method]: "not compressed", "lzo compressed", ... */
ZB_API extern const char *const zb_compressionText[ZB_COMPRESS_METHODS];

/* Creator ids (fileHeaderV2_t.creator). */
#define ZB_CREATOR_UNKNOWN 0
#define ZB_CREATOR_ZBCOLL 1
#define ZB_CREATOR_ZBSNIFF 2
#define ZB_CREATOR_ZBSAMP 3
#define ZB_CREATOR_ZEMBRA 4
#define ZB_CREATOR_ZBMASK 5
#define ZB_CREATOR_ZBSIEVE 6
#define ZB_CREATOR_ZBPLACE 7
#define ZB_CREATOR_ZBIMPORT 8
#define ZB_CREATOR_ZBEXIT 9
#define ZB_CREATOR_MAX 10
/* zb_creator[id]: the program name shown for a creator id below
 * ZB_CREATOR_MAX ("unknown", "zbcoll", ... "zbexit"). */
ZB_API extern const char *const zb_creator[ZB_CREATOR_MAX];

/* ---- Layout 1 (old files, read only) ----------------------------------- */

#define ZB_V1_FLAG_LZO 0x01
#define ZB_V1_FLAG_ANONYMISED 0x02
#define ZB_V1_FLAG_BZ2 0x08
#define ZB_V1_FLAG_LZ4 0x10

/* fileHeaderV1_t: the 140-byte header of a layout-1 file. */
typedef struct fileHeaderV1_s {
    uint16_t magic;     /* ZB_MAGIC */
    uint16_t version;   /* ZB_LAYOUT_VERSION_1 */
    uint32_t flags;     /* ZB_V1_FLAG_* */
    uint32_t NumBlocks; /* data blocks */
    char ident[128];    /* zero-terminated unless it fills all 128 bytes */
} fileHeaderV1_t;

/* statRecordV1_t: the 136-byte statistics record behind a layout-1 header. */
typedef struct statRecordV1_s {
    uint64_t numflows;
    uint64_t numbytes;
    uint64_t numpackets;
    uint64_t numflows_tcp;
    uint64_t numflows_udp;
    uint64_t numflows_icmp;
    uint64_t numflows_other;
    uint64_t numbytes_tcp;
    uint64_t numbytes_udp;
    uint64_t numbytes_icmp;
    uint64_t numbytes_other;
    uint64_t numpackets_tcp;
    uint64_t numpackets_udp;
    uint64_t numpackets_icmp;
    uint64_t numpackets_other;
    uint32_t first_seen; /* seconds */
    uint32_t last_seen;  /* seconds */
    uint16_t msec_first; /* millisecond part */
    uint16_t msec_last;  /* millisecond part */
    uint32_t sequence_failure;
} statRecordV1_t;

/* ---- Blocks ------------------------------------------------------------ */

/* dataBlock_t: the 12-byte block header, on disk and at the start of every
 * 5 MiB block buffer; the payload follows it (GetCursor). */
typedef struct dataBlock_s {
    uint32_t NumRecords; /* records (array blocks: elements) in the payload */
    uint32_t size;       /* payload bytes: compressed on disk, plain in memory */
    uint16_t type;       /* ZB_BLOCK_* */
    uint16_t flags;      /* bit 0: stored uncompressed (never set here) */
} dataBlock_t;

#define ZB_BLOCK_TYPE_1 1
#define ZB_BLOCK_TYPE_2 2
#define ZB_BLOCK_RECORDS 3 /* sequence of records; default of a new block */
#define ZB_BLOCK_ARRAY 4   /* array record header + equal-sized elements */
#define ZB_BLOCK_FLAG_UNCOMPRESSED 0x1

/* A block buffer: header and payload area. */
#define ZB_BUFFSIZE 5242880u
/* Largest payload a reader accepts (a whole buffer minus the header). */
#define ZB_MAX_PAYLOAD 5242868u
/* Writers keep the uncompressed payload of a block within 2 MiB, so that
 * the worst-case compressed form of every method fits into a buffer. */
#define ZB_WRITE_BUFFSIZE 2097152u

/* GetCursor returns the start of the block's payload. */
static inline void *GetCursor(dataBlock_t *block) { return (void *)(block + 1); }

/* recordHeader_t: the header of every record in a ZB_BLOCK_RECORDS block. */
typedef struct recordHeader_s {
    uint16_t type; /* ZB_RECORD_* */
    uint16_t size; /* whole record, header included; at least 4 */
} recordHeader_t;

#define ZB_RECORD_V3 11
#define ZB_RECORD_V4 16
#define ZB_RECORD_SLACK 256
#define ZB_RECORD_IDENT 0x8001
#define ZB_RECORD_STAT 0x8002

/* arrayRecordHeader_t: the first 4 payload bytes of a ZB_BLOCK_ARRAY block;
 * NumRecords elements of `size` bytes follow back to back. */
typedef struct arrayRecordHeader_s {
    uint16_t type; /* ZB_ELEMENT_* */
    uint16_t size; /* size of one element */
} arrayRecordHeader_t;

/* Array element registry. */
#define ZB_ELEMENT_LOCATION_INFO 1
#define ZB_ELEMENT_IPV4_NODE 2
#define ZB_ELEMENT_IPV6_NODE 3
#define ZB_ELEMENT_ASV4_NODE 4
#define ZB_ELEMENT_ASV6_NODE 5
#define ZB_ELEMENT_TOR_NODE 6
#define ZB_ELEMENT_ASORG_NODE 7
#define ZB_ELEMENT_TYPES 8

typedef struct arrayElement_s {
    uint16_t type;    /* ZB_ELEMENT_* (0 for the unused entry 0) */
    uint16_t size;    /* element size in bytes */
    const char *name; /* "locationInfo", "ipV4Node", ... */
} arrayElement_t;
/* zb_arrayElements[id]: size and name of element type id (1..7). */
ZB_API extern const arrayElement_t zb_arrayElements[ZB_ELEMENT_TYPES];

/* ---- Statistics --------------------------------------------------------- */

/* statRecord_t: the 144-byte flow statistics of a file (appendix). */
typedef struct statRecord_s {
    uint64_t numflows;
    uint64_t numbytes;
    uint64_t numpackets;
    uint64_t numflows_tcp;
    uint64_t numflows_udp;
    uint64_t numflows_icmp;
    uint64_t numflows_other;
    uint64_t numbytes_tcp;
    uint64_t numbytes_udp;
    uint64_t numbytes_icmp;
    uint64_t numbytes_other;
    uint64_t numpackets_tcp;
    uint64_t numpackets_udp;
    uint64_t numpackets_icmp;
    uint64_t numpackets_other;
    uint64_t firstSeen; /* msec; ZB_FIRSTSEEN_NONE in memory before any flow */
    uint64_t lastSeen;  /* msec */
    uint64_t sequence_failure;
} statRecord_t;

#define ZB_FIRSTSEEN_NONE 0x7FFFFFFFFFFFFFFFull

/* CountFlowInStat adds one flow to a statistics record: the totals, the
 * counters of its protocol (ICMP and ICMPv6 count as ICMP) and the first and
 * last seen times, in milliseconds. Writers of flow files call it for every
 * record they store. */
static inline void CountFlowInStat(statRecord_t *stat, uint8_t proto, uint64_t packets, uint64_t bytes,
                                   uint64_t msecFirst, uint64_t msecLast) {
    stat->numflows++;
    stat->numpackets += packets;
    stat->numbytes += bytes;
    switch (proto) {
        case 6:
            stat->numflows_tcp++;
            stat->numpackets_tcp += packets;
            stat->numbytes_tcp += bytes;
            break;
        case 17:
            stat->numflows_udp++;
            stat->numpackets_udp += packets;
            stat->numbytes_udp += bytes;
            break;
        case 1:
        case 58:
            stat->numflows_icmp++;
            stat->numpackets_icmp += packets;
            stat->numbytes_icmp += bytes;
            break;
        default:
            stat->numflows_other++;
            stat->numpackets_other += packets;
            stat->numbytes_other += bytes;
            break;
    }
    if (msecFirst < stat->firstSeen) stat->firstSeen = msecFirst;
    if (msecLast > stat->lastSeen) stat->lastSeen = msecLast;
}

/* ---- Open files ----------------------------------------------------------- */

/* flowFile_t: one open container file, owned by the thread that opened it
 * and released with DisposeFile. Workers share it only through processQueue,
 * wlock and the fields they only read. */
typedef struct flowFile_s {
    fileHeaderV2_t *fileHeader; /* layout 2 also for converted layout-1 files */
    int fd;                     /* 0 = closed */
    char *ident;                /* may be NULL */
    char *fileName;
    size_t buffSize;        /* ZB_BUFFSIZE */
    int workerSlots;        /* entries in `worker` */
    uint16_t compressLevel; /* level for writing; not stored on disk */
    statRecord_t *statRecord;
    queue_t *processQueue; /* blocks between the user and the workers */
    pthread_mutex_t wlock; /* guards block writes to fd, NumBlocks, liveWriters */
    pthread_t *worker;     /* workerSlots entries; 0 = empty */
    int liveWriters;       /* writer workers still taking blocks (wlock) */
    int writeFailed;       /* a block handed over was not written (wlock) */
} flowFile_t;

/* ---- Library setup and compression ---------------------------------------- */

/* Init_zbfile checks the codecs and remembers the number of writer workers
 * per compressed file and the queue of input file names for GetNextFile
 * (may be NULL; the queue stays the caller's). Call it once before opening
 * files. Returns 1, or 0 after logging why. */
ZB_API int Init_zbfile(int workers, queue_t *fileList);

/* ParseCompression reads a compression option ("lz4", "zstd:9", "=bz2",
 * "none" or "0" for no compression, NULL for the default LZO). Returns the compression value (method in bits
 * 0-15, level in bits 16-31), or -1 for an invalid text. */
ZB_API int ParseCompression(const char *text);

/* ---- File lifecycle ------------------------------------------------------- */

/* OpenFile opens `name` for reading and starts its reader worker. Returns the
 * handle, or NULL after logging why. */
ZB_API flowFile_t *OpenFile(const char *name);
/* OpenNewFile creates or truncates `name`, writes a fresh header and starts
 * the writer workers. `compression` is a value from ParseCompression.
 * Returns the handle, or NULL after logging why. */
ZB_API flowFile_t *OpenNewFile(const char *name, int creator, int compression, int encryption);
/* AppendFile opens a finished (or unfinished) layout-2 file to add data
 * blocks behind the existing ones; FlushFile writes a new appendix. Returns
 * the handle, or NULL after logging why. */
ZB_API flowFile_t *AppendFile(const char *name);
/* FlushFile finishes a file being written: drains and stops the writers,
 * writes the appendix and the final header. Returns 1, or 0 (the file is
 * then closed) when any of it failed, also when a block handed over could
 * not be written or the appendix is missing: the file then holds only what
 * was written. The handle stays the caller's. */
ZB_API int FlushFile(flowFile_t *file);
/* CloseFile stops the workers and closes the descriptor without writing an
 * appendix. NULL is ignored. */
ZB_API void CloseFile(flowFile_t *file);
/* DisposeFile closes the file if open and releases the handle. NULL is
 * ignored. */
ZB_API void DisposeFile(flowFile_t *file);
/* DeleteFile discards a file being written: stops the workers, removes the
 * file from disk and releases the handle. NULL is ignored. */
ZB_API void DeleteFile(flowFile_t *file);
/* SetIdent replaces the file's ident with a copy of `text` unless `text` is
 * NULL or empty. */
ZB_API void SetIdent(flowFile_t *file, const char *text);
/* GetStatRecord copies the statistics of file `name` into `stat`. Returns 1,
 * or 0 if the file cannot be opened. */
ZB_API int GetStatRecord(const char *name, statRecord_t *stat);

/* ---- Blocks ---------------------------------------------------------------- */

/* NewDataBlock returns a new empty block buffer (type ZB_BLOCK_RECORDS), or
 * NULL after logging why. Release it with FreeDataBlock. */
ZB_API dataBlock_t *NewDataBlock(void);
/* FreeDataBlock releases a block buffer; NULL is ignored. */
ZB_API void FreeDataBlock(dataBlock_t *block);
/* ReportBlocks returns the number of block buffers currently allocated. */
ZB_API int ReportBlocks(void);
/* ReadBlock releases `previous` (may be NULL) and returns the file's next
 * block, or NULL at the end of the data (or after a read error, logged). */
ZB_API dataBlock_t *ReadBlock(flowFile_t *file, dataBlock_t *previous);
/* WriteBlock hands a filled block to the writers and returns a new empty
 * block (NULL on allocation failure). A block with size 0 is not written:
 * it is reset and returned. `block` may be NULL. */
ZB_API dataBlock_t *WriteBlock(flowFile_t *file, dataBlock_t *block);
/* FlushBlock hands over the last block, or releases it if it is empty. */
ZB_API void FlushBlock(flowFile_t *file, dataBlock_t *block);
/* GetNextFile opens the next name of the Init_zbfile file queue and starts
 * its reader. Returns the handle, or NULL at the end of the list or at the
 * first file that cannot be opened. */
ZB_API flowFile_t *GetNextFile(void);
/* SumStatRecords adds the counters of `src` into `dst` and widens dst's
 * firstSeen/lastSeen window to include src's. */
ZB_API void SumStatRecords(statRecord_t *dst, const statRecord_t *src);

/* ---- Inspection ------------------------------------------------------------ */

/* QueryFile checks file `name` block by block without worker threads and
 * prints its header, the blocks (with `verbose` also every block and record)
 * and a summary of block types and records on standard output; problems go
 * to the log. Initialises the library only if no Init_zbfile ran yet.
 * Returns 1 if the file was examined to its end (also when it holds fewer
 * blocks than its header announces), 0 at the first structural error. */
ZB_API int QueryFile(const char *name, int verbose);
/* QueryFileV1 reads the layout-1 header and statistics record from `fd`
 * (positioned at offset 0), prints the version and block count, and fills
 * `header` (version 1, compression, NumBlocks). Returns 1 with `fd` at the
 * first data block, or 0 after logging why. */
ZB_API int QueryFileV1(int fd, fileHeaderV2_t *header);
/* PrintStat prints the statistics record and `ident` (NULL shows "<null>")
 * one labelled value per line; NULL `stat` prints nothing. */
ZB_API void PrintStat(const statRecord_t *stat, const char *ident);
/* PrintGNUplotSumStat prints "time,flows,packets,bytes" for a capture file
 * whose base name holds "zbcoll." and its time stamp, else "No datestring". */
ZB_API void PrintGNUplotSumStat(const flowFile_t *file);

/* ---- Maintenance of finished files ------------------------------------------ */

/* RenameAppend moves file `source` to `destination`: a plain rename if no
 * such file exists, else the blocks and statistics of `source` are appended
 * to it (keeping its ident) and `source` is removed once the append is
 * complete and flushed. Returns 0, or -1 after logging why; on failure both
 * files are left as they were. The same file as both is refused. */
ZB_API int RenameAppend(const char *source, const char *destination);
/* ChangeIdent rewrites the ident of the finished layout-2 file `name` with
 * `text` (NULL or empty keeps it) and prints "name ident: old -> new".
 * Returns 1, or 0 after logging why (also for layout-1 and unfinished files
 * and texts longer than 121 characters). */
ZB_API int ChangeIdent(const char *name, const char *text);
/* CheckIdent returns 1 if `text` is a valid ident (printable characters
 * 0x21-0x7E only, at most 121 of them; the empty text is valid), else 0. */
ZB_API int CheckIdent(const char *text);
/* SetUniqueTmpName replaces the last six characters of a name such as
 * "file.XXXXXX" (a '.' seven characters from its end) by random hexadecimal
 * digits, in place; other names are left unchanged. Returns `name`. */
ZB_API char *SetUniqueTmpName(char *name);
/* ModifyCompressFile recompresses every file of the Init_zbfile file queue
 * with `compression` (a ParseCompression value), each through a temporary
 * copy "<name>-tmp" that replaces the original only when it is complete.
 * Files already in that method, unfinished files and names too long for the
 * temporary name are skipped; it stops when a temporary file cannot be
 * created. */
ZB_API void ModifyCompressFile(int compression);

ZB_END_DECLS

#endif
