// Names of firewall, packet-filter, NAT and forwarding-status codes that
// filter texts may use instead of numbers, and the JA3 digest check. Not
// installed.
#ifndef ZB_FILTER_EVENT_NAMES_H
#define ZB_FILTER_EVENT_NAMES_H

namespace zb {

// Each *Num / *ID / *Nr function returns the code of a name (any case), or -1.
int fwEventID(const char *name);     // ASA firewall events 0..5
int fwXEventID(const char *name);    // ASA extended events (1001..1004)
int pfActionNr(const char *name);    // packet-filter rule actions
int pfReasonNr(const char *name);    // packet-filter drop reasons
int natEventNum(const char *name);   // NAT events 0..18
int fwdStatusNum(const char *name);  // forwarding status 0..255

// The *List / *Info functions print the known names on one line of standard
// output, to help a user who mistyped one.
void pfListActions();
void pfListReasons();
void natEventInfo();
void fwdStatusInfo();

// IsMD5: nonzero when `text` is 32 hexadecimal digits (a JA3 digest).
int IsMD5(const char *text);

}  // namespace zb

#endif
