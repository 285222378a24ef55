/*
 * The filter grammar. Actions build test elements as they reduce: each
 * primitive creates its element group at once (the Term* functions and the
 * builders), and `and`, `or`, `not` rewire the groups. A failing primitive has
 * printed its message; the parse then ends at once.
 */
%define api.pure full
%define api.prefix {zbf_}
%param {void *scanner}
%token-table

%code requires {
#include <cstdint>
#include <memory>

#include "filter/filter_internal.h"
}

%code {
#include <cstring>
#include <string>

#include "filter/grammar_support.h"
#include "filter/lexer.h"

int zbf_lex(ZBF_STYPE *value, void *scanner);
static void zbf_error(void *scanner, const char *message);

// The parser's stacks start with room for 200 entries and grow up to 10000;
// deeper nesting is an error, never a stack overflow.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

// CHECK ends the parse when a primitive failed (it printed why).
#define CHECK(index)              \
    do {                          \
        if ((index) < 0) YYABORT; \
    } while (0)
}

%union {
    uint64_t number;
    const char *text;
    int32_t index;
    uint32_t code;
    zb::IPSet *iplist;
    zb::U64Set *numlist;
}

%token ANY IPV4 IPV6 IDENT COUNT IP NET SRC DST IN OUT MIN MAX PREV NEXT BGP
%token ROUTER INGRESS EGRESS CLIENT SERVER NAT TUN SEEN TTL ENGINE ENGINE_TYPE
%token ENGINE_ID EXPORTER PACKETS BYTES FLOWS DURATION PPS BPS BPP PROTO PORT AS
%token VLAN MPLS ETHERTYPE MAC FLAGS ICMP ICMP_TYPE ICMP_CODE IF MASK FLOWDIR
%token LATENCY ASA ACL PAYLOAD VRF PF OBSERVATION TOS FWDSTAT
%token EQ LT GT LE GE
%token <number> NUMBER
%token <text> STRING GEOSTRING

%left OR
%left AND
%precedence NOT

%type <index> expr term
%type <code> dqual ttlqual comp
%type <iplist> iplist
%type <numlist> numlist

%destructor { delete $$; } <iplist> <numlist>

%%

filter: %empty
      | expr                        { zb::StartNode = static_cast<uint32_t>($1); }
      ;

expr: term                          { $$ = $1; }
    | expr OR expr                  { $$ = static_cast<int32_t>(zb::Connect_OR($1, $3)); }
    | expr AND expr                 { $$ = static_cast<int32_t>(zb::Connect_AND($1, $3)); }
    | NOT expr                      { $$ = static_cast<int32_t>(zb::Invert($2)); }
    | '(' expr ')'                  { $$ = $2; }
    ;

dqual: %empty                       { $$ = zb::DIR_NONE; }
     | SRC                          { $$ = zb::DIR_SRC; }
     | DST                          { $$ = zb::DIR_DST; }
     | SRC NAT                      { $$ = zb::DIR_SRC_NAT; }
     | DST NAT                      { $$ = zb::DIR_DST_NAT; }
     | SRC TUN                      { $$ = zb::DIR_SRC_TUN; }
     | DST TUN                      { $$ = zb::DIR_DST_TUN; }
     | NAT                          { $$ = zb::DIR_NAT; }
     | TUN                          { $$ = zb::DIR_TUN; }
     | IN                           { $$ = zb::DIR_IN; }
     | OUT                          { $$ = zb::DIR_OUT; }
     | IN SRC                       { $$ = zb::DIR_IN_SRC; }
     | IN DST                       { $$ = zb::DIR_IN_DST; }
     | OUT SRC                      { $$ = zb::DIR_OUT_SRC; }
     | OUT DST                      { $$ = zb::DIR_OUT_DST; }
     | INGRESS                      { $$ = zb::DIR_INGRESS; }
     | EGRESS                       { $$ = zb::DIR_EGRESS; }
     | CLIENT                       { $$ = zb::DIR_CLIENT; }
     | SERVER                       { $$ = zb::DIR_SERVER; }
     | PREV                         { $$ = zb::DIR_PREV; }
     | NEXT                         { $$ = zb::DIR_NEXT; }
     | BGP NEXT                     { $$ = zb::DIR_BGP_NEXT; }
     | ROUTER                       { $$ = zb::DIR_ROUTER; }
     | EXPORTER                     { $$ = zb::DIR_ROUTER; }
     ;

ttlqual: %empty                     { $$ = 0; }
       | MIN                        { $$ = 1; }
       | MAX                        { $$ = 2; }
       ;

comp: %empty                        { $$ = zb::CMP_EQ; }
    | EQ                            { $$ = zb::CMP_EQ; }
    | LT                            { $$ = zb::CMP_LT; }
    | GT                            { $$ = zb::CMP_GT; }
    | LE                            { $$ = zb::CMP_LE; }
    | GE                            { $$ = zb::CMP_GE; }
    ;

iplist: STRING                      { $$ = zb::NewIplist($1, false, 0); if ($$ == nullptr) YYABORT; }
      | STRING '/' NUMBER           { $$ = zb::NewIplist($1, true, $3); if ($$ == nullptr) YYABORT; }
      | iplist STRING               { $$ = $1; if (!zb::InsertIPlist($$, $2, false, 0)) { delete $$; YYABORT; } }
      | iplist ',' STRING           { $$ = $1; if (!zb::InsertIPlist($$, $3, false, 0)) { delete $$; YYABORT; } }
      | iplist STRING '/' NUMBER    { $$ = $1; if (!zb::InsertIPlist($$, $2, true, $4)) { delete $$; YYABORT; } }
      | iplist ',' STRING '/' NUMBER { $$ = $1; if (!zb::InsertIPlist($$, $3, true, $5)) { delete $$; YYABORT; } }
      ;

numlist: NUMBER                     { $$ = zb::NewU64list($1); if ($$ == nullptr) YYABORT; }
       | numlist NUMBER             { $$ = $1; if (!zb::InsertU64list($$, $2)) { delete $$; YYABORT; } }
       | numlist ',' NUMBER         { $$ = $1; if (!zb::InsertU64list($$, $3)) { delete $$; YYABORT; } }
       ;

term:
    /* identity and header */
      ANY                                   { $$ = zb::TermAny(); }
    | IPV4                                  { $$ = zb::TermFamily(zb::kIPv4Extension); }
    | IPV6                                  { $$ = zb::TermFamily(zb::kIPv6Extension); }
    | IDENT STRING                          { $$ = zb::TermIdent($2); CHECK($$); }
    | COUNT comp NUMBER                     { $$ = zb::TermCount($2, $3); }
    | ENGINE_TYPE comp NUMBER               { $$ = zb::AddEngineNum("type", $2, $3); CHECK($$); }
    | ENGINE_ID comp NUMBER                 { $$ = zb::AddEngineNum("id", $2, $3); CHECK($$); }
    | ENGINE STRING comp NUMBER             { $$ = zb::AddEngineNum($2, $3, $4); CHECK($$); }
    | EXPORTER STRING comp NUMBER           { $$ = zb::TermExporter($2, $3, $4); CHECK($$); }
    /* counters, times and rates */
    | dqual PACKETS comp NUMBER             { $$ = zb::TermPackets($1, $3, $4); CHECK($$); }
    | dqual BYTES comp NUMBER               { $$ = zb::TermBytes($1, $3, $4); CHECK($$); }
    | FLOWS comp NUMBER                     { $$ = zb::TermFlows($2, $3); }
    | DURATION comp NUMBER                  { $$ = zb::TermComputed(zb::FUNC_DURATION, $2, $3); }
    | PPS comp NUMBER                       { $$ = zb::TermComputed(zb::FUNC_PPS, $2, $3); }
    | BPS comp NUMBER                       { $$ = zb::TermComputed(zb::FUNC_BPS, $2, $3); }
    | BPP comp NUMBER                       { $$ = zb::TermComputed(zb::FUNC_BPP, $2, $3); }
    | STRING SEEN comp STRING               { $$ = zb::AddTimeSting($1, $3, $4); CHECK($$); }
    | STRING SEEN comp NUMBER               { $$ = zb::TermSeenNumber($1, $3, $4); CHECK($$); }
    /* ports, protocol, flags, ToS, TTL, forwarding status */
    | dqual PROTO NUMBER                    { $$ = zb::AddProto($1, nullptr, $3); CHECK($$); }
    | dqual PROTO STRING                    { $$ = zb::AddProto($1, $3, 0); CHECK($$); }
    | dqual PROTO IPV6                      { $$ = zb::AddProto($1, "ipv6", 0); CHECK($$); }
    | dqual PROTO ICMP                      { $$ = zb::AddProto($1, "icmp", 0); CHECK($$); }
    | dqual PORT comp NUMBER                { $$ = zb::TermPort($1, $3, $4); CHECK($$); }
    | dqual PORT IN NAT STRING              { $$ = zb::TermPortBlock($1, $5); CHECK($$); }
    | dqual PORT IN '[' numlist ']'         { $$ = zb::TermPortList($1, std::unique_ptr<zb::U64Set>($5)); CHECK($$); }
    | ICMP_TYPE comp NUMBER                 { $$ = zb::AddICMP("type", $2, $3); CHECK($$); }
    | ICMP_CODE comp NUMBER                 { $$ = zb::AddICMP("code", $2, $3); CHECK($$); }
    | ICMP STRING comp NUMBER               { $$ = zb::AddICMP($2, $3, $4); CHECK($$); }
    | dqual FLAGS comp NUMBER               { $$ = zb::AddFlagsNumber($3, $4); CHECK($$); }
    | dqual FLAGS STRING                    { $$ = zb::TermFlagsString($3); CHECK($$); }
    | dqual TOS comp NUMBER                 { $$ = zb::TermTos($1, $3, $4); CHECK($$); }
    | ttlqual TTL comp NUMBER               { $$ = zb::TermTTL($1, $3, $4); CHECK($$); }
    | ttlqual TTL STRING                    { $$ = zb::TermTTLString($3); CHECK($$); }
    | FWDSTAT comp NUMBER                   { $$ = zb::TermFwdStat($2, $3); CHECK($$); }
    | FWDSTAT STRING                        { $$ = zb::TermFwdStatString($2); CHECK($$); }
    /* addresses */
    | dqual IP STRING                       { $$ = zb::TermIP($1, $3); CHECK($$); }
    | dqual NET STRING STRING               { $$ = zb::TermNetMask($1, $3, $4); CHECK($$); }
    | dqual NET STRING '/' NUMBER           { $$ = zb::TermNetPrefix($1, $3, $5); CHECK($$); }
    | dqual IP IN '[' iplist ']'            { $$ = zb::TermIPList($1, std::unique_ptr<zb::IPSet>($5)); CHECK($$); }
    /* interfaces, VLAN, masks, MAC, direction, latency, VRF */
    | dqual IF NUMBER                       { $$ = zb::TermInterface($1, $3); CHECK($$); }
    | dqual VLAN NUMBER                     { $$ = zb::TermVlan($1, $3); CHECK($$); }
    | dqual MASK NUMBER                     { $$ = zb::TermMask($1, $3); CHECK($$); }
    | dqual MAC STRING                      { $$ = zb::TermMac($1, $3); CHECK($$); }
    | ETHERTYPE NUMBER                      { $$ = zb::TermEthertype($2); CHECK($$); }
    | FLOWDIR NUMBER                        { $$ = zb::TermFlowdir($2); CHECK($$); }
    | FLOWDIR dqual                         { $$ = zb::TermFlowdirQualifier($2); CHECK($$); }
    | dqual LATENCY comp NUMBER             { $$ = zb::TermLatency($1, $3, $4); CHECK($$); }
    | dqual VRF comp NUMBER                 { $$ = zb::TermVrf($1, $3, $4); CHECK($$); }
    /* AS numbers and MPLS */
    | dqual AS comp NUMBER                  { $$ = zb::TermAS($1, $3, $4); CHECK($$); }
    | dqual AS IN '[' numlist ']'           { $$ = zb::TermASList($1, std::unique_ptr<zb::U64Set>($5)); CHECK($$); }
    | MPLS STRING comp NUMBER               { $$ = zb::AddMPLS($2, $3, $4); CHECK($$); }
    | MPLS ANY comp NUMBER                  { $$ = zb::AddMPLS("any", $3, $4); CHECK($$); }
    /* NAT, firewall and packet filter */
    | NAT STRING STRING                     { $$ = zb::TermNatEvent($2, $3); CHECK($$); }
    | NAT STRING comp NUMBER                { $$ = zb::TermNatNumber($2, $3, $4); CHECK($$); }
    | NAT STRING STRING comp NUMBER         { $$ = zb::TermNatPortBlock($2, $3, $4, $5); CHECK($$); }
    | ASA STRING STRING                     { $$ = zb::AddASAString($2, $3); CHECK($$); }
    | ASA STRING dqual                      { $$ = zb::TermASAQualifier($2, $3); CHECK($$); }
    | ASA STRING comp NUMBER                { $$ = zb::TermASANumber($2, $3, $4); CHECK($$); }
    | dqual ACL comp NUMBER                 { $$ = zb::TermACL($1, $3, $4); CHECK($$); }
    | OBSERVATION STRING STRING comp NUMBER { $$ = zb::TermObservation($2, $3, $4, $5); CHECK($$); }
    | PF STRING STRING                      { $$ = zb::AddPFString($2, $3); CHECK($$); }
    | PF STRING dqual                       { $$ = zb::TermPFQualifier($2, $3); CHECK($$); }
    | PF STRING comp NUMBER                 { $$ = zb::TermPFNumber($2, $3, $4); CHECK($$); }
    /* payload and geography */
    | dqual PAYLOAD STRING STRING           { $$ = zb::AddPayload($1, $3, $4, nullptr); CHECK($$); }
    | dqual PAYLOAD STRING STRING STRING    { $$ = zb::AddPayload($1, $3, $4, $5); CHECK($$); }
    | dqual GEOSTRING                       { $$ = zb::TermGeo($1, $2); CHECK($$); }
    ;

%%

static void zbf_error(void *, const char *message) {
    // Bison reports a full stack as "memory exhausted"; the filter language
    // has always called it a stack overflow.
    if (std::strcmp(message, "memory exhausted") == 0) message = "yacc stack overflow";
    zb::FilterError("%s", message);
}

namespace zb {

const char *FilterTokenName(int kind) {
    static thread_local std::string name;
    name = yytname[YYTRANSLATE(kind)];
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name.c_str();
}

int ParseFilter(void *scanner) { return zbf_parse(scanner); }

}  // namespace zb
