/* Compiled as C: the geo header is valid C, its records have their sizes in
 * C too, and the library answers a lookup through it. */
#include <string.h>
#include <zembra/geolookup.h>

int main(void) {
    locationInfo_t location;
    ipV4Node_t node;
    char country[2];
    if (sizeof(asV6Node_t) != 136 || sizeof(asOrgNode_t) != 100) return 1;
    if (!Init_MaxMind()) return 1;
    memset(&location, 0, sizeof(location));
    location.localId = 7;
    strcpy(location.country, "NL");
    memset(&node, 0, sizeof(node));
    node.network = 0xC0000200u; /* 192.0.2.0/24 */
    node.netmask = 0xFFFFFF00u;
    node.info.localId = 7;
    if (PutLocation(&location) != 1 || PutIPv4Node(&node) != 1) return 1;
    LookupV4Country(0xC0000263u, country);
    return memcmp(country, "NL", 2) == 0 ? 0 : 1;
}
