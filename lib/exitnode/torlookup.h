/*
 * torlookup.h: the exit-node tree of libzembra and its database file.
 *
 * The tree holds one record per IPv4 address of a Tor exit node with the
 * intervals during which the node was seen. It is process-wide: built once
 * (Init_Zbexit and UpdateTorNode, or LoadTorTree) by one thread, then only
 * read, possibly by several threads at once.
 */
#ifndef ZB_EXITNODE_TORLOOKUP_H
#define ZB_EXITNODE_TORLOOKUP_H

#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* Number of seen intervals a node remembers; older ones are overwritten. */
#define ZB_TOR_INTERVALS 8

/* torNode_t: one exit node. Also the element of the database file (element
 * type 6), written byte for byte, so its layout is fixed at 144 bytes. */
typedef struct torNode_s {
    uint32_t ip;            /* IPv4 address, host byte order; the key */
    uint16_t intervalCount; /* interval starts after the first one */
    uint16_t intervalIndex; /* current slot of `interval`, 0..7 */
    int64_t lastPublished;  /* latest published time, seconds since the epoch */
    struct torInterval_s {
        int64_t firstSeen; /* seconds since the epoch */
        int64_t lastSeen;
    } interval[ZB_TOR_INTERVALS];
} torNode_t;

/* Element type id and size of exit nodes in array blocks of the database. */
#define ZB_TOR_ELEMENT_TYPE 6
#define ZB_TOR_ELEMENT_SIZE 144

/* Init_Zbexit makes a new, empty tree the process-wide tree. Returns 1. */
ZB_API int Init_Zbexit(void);

/* UpdateTorNode merges `node` (ip, lastPublished and interval[0] set by the
 * caller) into the tree: a new address is inserted, a known one extends its
 * current interval or starts a new one; older reports are ignored. Without a
 * tree, one is created first. */
ZB_API void UpdateTorNode(const torNode_t *node);

/* LookupV4Tor looks up the host-order IPv4 address `ip` for a flow from
 * `msecFirst` to `msecLast` (milliseconds since the epoch) and writes a status
 * text into `info` (at least 3 bytes): "" no tree, ".." unknown address,
 * "EX" exit node while the flow was active, "ex" exit node at another time.
 * Returns 1 for a known exit node, else 0. Allocates nothing. */
ZB_API int LookupV4Tor(uint32_t ip, uint64_t msecFirst, uint64_t msecLast, char *info);

/* LookupV6Tor: no IPv6 address is an exit node. Writes ".." (or "" without a
 * tree) into `info` and returns 0. */
ZB_API int LookupV6Tor(const uint64_t ip[2], uint64_t msecFirst, uint64_t msecLast, char *info);

/* LookupIP prints the history of the dotted-quad address `ipstring` on
 * standard output, or a not-found line; nothing for an invalid address. */
ZB_API void LookupIP(const char *ipstring);

/* SaveTorTree writes the tree into the database file `fileName` (created or
 * truncated). Returns 1 on success, 0 on failure (logged). */
ZB_API int SaveTorTree(const char *fileName);

/* LoadTorTree replaces the tree by the contents of the database file
 * `fileName`. Returns 1 if the file could be opened (blocks that cannot be
 * used are skipped with a message), 0 if not; the tree is then empty. */
ZB_API int LoadTorTree(const char *fileName);

ZB_END_DECLS

#endif
