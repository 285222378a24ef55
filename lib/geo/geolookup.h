/*
 * geolookup.h: the geo and AS database of libzembra and its database file.
 *
 * Six process-wide collections answer, for an IPv4 or IPv6 address, the
 * country, continent, city, position and satellite flag of its network and
 * the AS that announces it; and, for an AS number, the organisation that
 * holds it. They are built once (Init_MaxMind and the Put functions, or
 * LoadMaxMind) by one thread, then only read, possibly by several threads at
 * once.
 *
 * Addresses are in host form: an IPv4 address is one uint32_t, an IPv6
 * address two uint64_t words (word 0 = address bytes 0 to 7 read as a
 * big-endian number). The records below are the elements of the database
 * file and are copied byte for byte, so their layouts are fixed.
 */
#ifndef ZB_GEO_GEOLOOKUP_H
#define ZB_GEO_GEOLOOKUP_H

#include <stddef.h>
#include <stdint.h>
#include <zembra/zb_export.h>

ZB_BEGIN_DECLS

/* Capacity of the text fields, terminator included. */
#define ZB_GEO_CONTINENT_LEN 4
#define ZB_GEO_COUNTRY_LEN 4
#define ZB_GEO_CITY_LEN 36
#define ZB_GEO_ORGNAME_LEN 96

/* locationInfo (48 bytes): one location, the key is localId. */
typedef struct locationInfo {
    uint32_t localId;
    char continent[ZB_GEO_CONTINENT_LEN]; /* continent code, "EU" */
    char country[ZB_GEO_COUNTRY_LEN];     /* two-letter country code, "DE" */
    char city[ZB_GEO_CITY_LEN];           /* city name, may be empty */
} locationInfo_t;

/* ipLocationInfo (32 bytes): the location of one network. The reserved
 * bytes are kept and stored as given but not interpreted. */
typedef struct ipLocationInfo {
    uint8_t reserved0[2];
    uint8_t satellite; /* 1 if the network belongs to a satellite provider */
    uint8_t reserved1;
    uint32_t localId; /* key of the network's locationInfo */
    double latitude;  /* degrees */
    double longitude; /* degrees */
    uint8_t reserved2[8];
} ipLocationInfo_t;

/* ipV4Node (40 bytes): an IPv4 network and its location. `netmask` is a
 * prefix mask (leading ones) and `network` has no bits outside it. */
typedef struct ipV4Node {
    uint32_t network;
    uint32_t netmask;
    ipLocationInfo_t info;
} ipV4Node_t;

/* ipV6Node (64 bytes): an IPv6 network and its location. */
typedef struct ipV6Node {
    uint64_t network[2];
    uint64_t netmask[2];
    ipLocationInfo_t info;
} ipV6Node_t;

/* asV4Node (108 bytes): the AS announcing an IPv4 network. */
typedef struct asV4Node {
    uint32_t network;
    uint32_t netmask;
    uint32_t asn;
    char orgName[ZB_GEO_ORGNAME_LEN]; /* NUL-terminated */
} asV4Node_t;

/* asV6Node (136 bytes): the AS announcing an IPv6 network. */
typedef struct asV6Node {
    uint64_t network[2];
    uint64_t netmask[2];
    uint32_t asn;
    char orgName[ZB_GEO_ORGNAME_LEN]; /* NUL-terminated */
    uint8_t reserved[4];              /* pads to a multiple of 8 */
} asV6Node_t;

/* asOrgNode (100 bytes): the organisation holding an AS number. */
typedef struct asOrgNode {
    uint32_t asn;
    char orgName[ZB_GEO_ORGNAME_LEN]; /* NUL-terminated */
} asOrgNode_t;

/* Element types and sizes in the array blocks of the database file. */
#define ZB_GEO_LOCATION_SIZE 48
#define ZB_GEO_IPV4_NODE_SIZE 40
#define ZB_GEO_IPV6_NODE_SIZE 64
#define ZB_GEO_ASV4_NODE_SIZE 108
#define ZB_GEO_ASV6_NODE_SIZE 136
#define ZB_GEO_ASORG_NODE_SIZE 100

#ifdef __cplusplus
#define ZB_GEO_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#else
#define ZB_GEO_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif

ZB_GEO_LAYOUT_ASSERT(sizeof(locationInfo_t) == ZB_GEO_LOCATION_SIZE, "locationInfo size");
ZB_GEO_LAYOUT_ASSERT(offsetof(locationInfo_t, continent) == 4, "locationInfo.continent");
ZB_GEO_LAYOUT_ASSERT(offsetof(locationInfo_t, country) == 8, "locationInfo.country");
ZB_GEO_LAYOUT_ASSERT(offsetof(locationInfo_t, city) == 12, "locationInfo.city");
ZB_GEO_LAYOUT_ASSERT(sizeof(ipLocationInfo_t) == 32, "ipLocationInfo size");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipLocationInfo_t, satellite) == 2, "ipLocationInfo.satellite");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipLocationInfo_t, localId) == 4, "ipLocationInfo.localId");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipLocationInfo_t, latitude) == 8, "ipLocationInfo.latitude");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipLocationInfo_t, longitude) == 16, "ipLocationInfo.longitude");
ZB_GEO_LAYOUT_ASSERT(sizeof(ipV4Node_t) == ZB_GEO_IPV4_NODE_SIZE, "ipV4Node size");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipV4Node_t, netmask) == 4, "ipV4Node.netmask");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipV4Node_t, info) == 8, "ipV4Node.info");
ZB_GEO_LAYOUT_ASSERT(sizeof(ipV6Node_t) == ZB_GEO_IPV6_NODE_SIZE, "ipV6Node size");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipV6Node_t, netmask) == 16, "ipV6Node.netmask");
ZB_GEO_LAYOUT_ASSERT(offsetof(ipV6Node_t, info) == 32, "ipV6Node.info");
ZB_GEO_LAYOUT_ASSERT(sizeof(asV4Node_t) == ZB_GEO_ASV4_NODE_SIZE, "asV4Node size");
ZB_GEO_LAYOUT_ASSERT(offsetof(asV4Node_t, asn) == 8, "asV4Node.asn");
ZB_GEO_LAYOUT_ASSERT(offsetof(asV4Node_t, orgName) == 12, "asV4Node.orgName");
ZB_GEO_LAYOUT_ASSERT(sizeof(asV6Node_t) == ZB_GEO_ASV6_NODE_SIZE, "asV6Node size");
ZB_GEO_LAYOUT_ASSERT(offsetof(asV6Node_t, asn) == 32, "asV6Node.asn");
ZB_GEO_LAYOUT_ASSERT(offsetof(asV6Node_t, orgName) == 36, "asV6Node.orgName");
ZB_GEO_LAYOUT_ASSERT(sizeof(asOrgNode_t) == ZB_GEO_ASORG_NODE_SIZE, "asOrgNode size");
ZB_GEO_LAYOUT_ASSERT(offsetof(asOrgNode_t, orgName) == 4, "asOrgNode.orgName");

/* ---- Setup and building ------------------------------------------------ */

/* Init_MaxMind makes six new, empty collections the process-wide database
 * and marks it initialised (the previous collections are released; no lookup
 * may run meanwhile). Returns 1, or 0 after logging "Initialization of
 * MaxMind failed"; the database is then uninitialised. */
ZB_API int Init_MaxMind(void);

/* The Put functions insert a copy of one element (text fields are cut to
 * their last byte). Each returns 1 if it was inserted, 0 if it was refused:
 * the database is not initialised, the key is present already, or (networks)
 * the network overlaps a stored one or its mask is not a prefix mask.
 * Refusals are logged, except for PutASorgNode, which drops duplicates
 * silently. */
ZB_API int PutLocation(const locationInfo_t *location);
ZB_API int PutIPv4Node(const ipV4Node_t *node);
ZB_API int PutIPv6Node(const ipV6Node_t *node);
ZB_API int PutasV4Node(const asV4Node_t *node);
ZB_API int PutasV6Node(const asV6Node_t *node);
ZB_API int PutASorgNode(const asOrgNode_t *node);

/* The Load functions insert `count` elements from an array as found in a
 * database file block (the array need not be aligned), skipping and logging
 * each duplicate. Without an initialised database they do nothing. */
ZB_API void LoadLocalInfo(const locationInfo_t *locations, uint32_t count);
ZB_API void LoadIPv4Tree(const ipV4Node_t *nodes, uint32_t count);
ZB_API void LoadIPv6Tree(const ipV6Node_t *nodes, uint32_t count);
ZB_API void LoadASV4Tree(const asV4Node_t *nodes, uint32_t count);
ZB_API void LoadASV6Tree(const asV6Node_t *nodes, uint32_t count);
ZB_API void LoadASorgTree(const asOrgNode_t *nodes, uint32_t count);

/* ---- Iteration ---------------------------------------------------------- */

/* The Next functions walk one collection: `start` 1 begins a new pass, 0
 * continues it. Each returns the next element, or NULL at the end (or
 * without a database). The trees are walked in ascending order, the
 * locations in the hash map's slot order. NextLocation returns a copy in one
 * static record; the others point into the tree. One pass per collection at
 * a time; the database must not change during a pass. */
ZB_API const locationInfo_t *NextLocation(int start);
ZB_API const ipV4Node_t *NextIPv4Node(int start);
ZB_API const ipV6Node_t *NextIPv6Node(int start);
ZB_API const asV4Node_t *NextasV4Node(int start);
ZB_API const asV6Node_t *NextasV6Node(int start);
ZB_API const asOrgNode_t *NextasOrgNode(int start);

/* ---- Lookups (none changes the database) --------------------------------- */

/* LookupV4Country writes the two-letter country code of the network that
 * contains `ip` into country[0..1] (no terminator), or ".." if there is no
 * database, no such network or no location for it. */
ZB_API void LookupV4Country(uint32_t ip, char *country);
ZB_API void LookupV6Country(const uint64_t ip[2], char *country);

/* LookupV4Location writes "continent/country/city long/lat: %.4f/%-.4f" into
 * `location` (cut to `size` bytes, terminator included), or "" if anything is
 * missing. */
ZB_API void LookupV4Location(uint32_t ip, char *location, size_t size);
ZB_API void LookupV6Location(const uint64_t ip[2], char *location, size_t size);

/* LookupV4AS returns the AS number announcing `ip`, or 0. */
ZB_API uint32_t LookupV4AS(uint32_t ip);
ZB_API uint32_t LookupV6AS(const uint64_t ip[2]);

/* LookupV4ASorg returns the organisation name of the AS network containing
 * `ip` (owned by the database), or "". */
ZB_API const char *LookupV4ASorg(uint32_t ip);
ZB_API const char *LookupV6ASorg(const uint64_t ip[2]);

/* LookupASorg returns the organisation holding AS `asn`, "not found" if it is
 * unknown, or NULL if there is no database. */
ZB_API const char *LookupASorg(uint32_t asn);

/* LookupAS prints "%-7lu | %s\n" (AS number, organisation or "not found")
 * for the decimal AS number `asString`; "No DB available!" without a
 * database; an error line for a number outside 1..4294967295. */
ZB_API void LookupAS(const char *asString);

/* LookupWhois prints one whois-like line for the IPv4 or IPv6 address text
 * `ipString`: AS number, address, organisation ("private" if none),
 * continent/country/city and position (or "no information"), satellite flag.
 * Nothing is printed for a text that is no address; "No DB available!"
 * without a database. */
ZB_API void LookupWhois(const char *ipString);

/* ---- Database file ------------------------------------------------------ */

/* SaveMaxMind writes the six collections into the container file `fileName`
 * (created or truncated; creator zbplace, LZ4). Returns the result of
 * FlushFile (1 on success), or 0 if the file cannot be created or there is
 * no initialised database (the file is then not touched). */
ZB_API int SaveMaxMind(const char *fileName);

/* LoadMaxMind initialises the database and fills it from the file
 * `fileName`. Returns 1 when the whole file was read, 0 on failure (logged);
 * the database then keeps what was inserted before the failure. */
ZB_API int LoadMaxMind(const char *fileName);

ZB_END_DECLS

#endif
