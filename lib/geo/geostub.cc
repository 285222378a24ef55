// Placeholder bodies until the database is written.
#include <zembra/geolookup.h>

#include <cstdio>
#include <cstring>

// Init_MaxMind always returns 0, so the database never counts as initialised, and every function
// below gives the header's no-database answer.
int Init_MaxMind(void) { return 0; }
int PutLocation(const locationInfo_t *) { return 0; }
int PutIPv4Node(const ipV4Node_t *) { return 0; }
int PutIPv6Node(const ipV6Node_t *) { return 0; }
int PutasV4Node(const asV4Node_t *) { return 0; }
int PutasV6Node(const asV6Node_t *) { return 0; }
int PutASorgNode(const asOrgNode_t *) { return 0; }
void LoadLocalInfo(const locationInfo_t *, uint32_t) {}
void LoadIPv4Tree(const ipV4Node_t *, uint32_t) {}
void LoadIPv6Tree(const ipV6Node_t *, uint32_t) {}
void LoadASV4Tree(const asV4Node_t *, uint32_t) {}
void LoadASV6Tree(const asV6Node_t *, uint32_t) {}
void LoadASorgTree(const asOrgNode_t *, uint32_t) {}
const locationInfo_t *NextLocation(int) { return nullptr; }
const ipV4Node_t *NextIPv4Node(int) { return nullptr; }
const ipV6Node_t *NextIPv6Node(int) { return nullptr; }
const asV4Node_t *NextasV4Node(int) { return nullptr; }
const asV6Node_t *NextasV6Node(int) { return nullptr; }
const asOrgNode_t *NextasOrgNode(int) { return nullptr; }
// Copies exactly two bytes with no terminator, so `country` must hold at least two bytes.
void LookupV4Country(uint32_t, char *country) { std::memcpy(country, "..", 2); }
void LookupV6Country(const uint64_t *, char *country) { std::memcpy(country, "..", 2); }
// A zero `size` leaves the buffer untouched; any other size yields the empty string.
void LookupV4Location(uint32_t, char *location, size_t size) {
    if (size) *location = '\0';
}
void LookupV6Location(const uint64_t *, char *location, size_t size) {
    if (size) *location = '\0';
}
uint32_t LookupV4AS(uint32_t) { return 0; }
uint32_t LookupV6AS(const uint64_t *) { return 0; }
// The string literal has static storage, so the pointer stays valid for the whole process and must
// not be written or freed.
const char *LookupV4ASorg(uint32_t) { return ""; }
const char *LookupV6ASorg(const uint64_t *) { return ""; }
// NULL means no database, which callers tell apart from the "not found" text.
const char *LookupASorg(uint32_t) { return nullptr; }
void LookupAS(const char *) { std::puts("No DB available!"); }
void LookupWhois(const char *) { std::puts("No DB available!"); }
// Returns 0 without creating or truncating `fileName`.
int SaveMaxMind(const char *) { return 0; }
int LoadMaxMind(const char *) { return 0; }
