// flow_view.h: the fields of one mapped V3 record that the output formats
// and the rankings use, copied out of the record (which is packed).
#ifndef ZEMBRA_FLOW_VIEW_H
#define ZEMBRA_FLOW_VIEW_H

#include <zembra/filter.h>
#include <zembra/zbxV3.h>

#include <cstdint>
#include <string>

namespace zembra {

// Which enrichment columns the run has (databases loaded).
struct Enrichment {
    bool geo = false;
    bool tor = false;
};

struct FlowView {
    recordHeaderV3_t header{};
    EXgenericFlow_t generic{};  // all zero when the record has none
    int ipVersion = 0;          // 4, 6 or 0 (no address element)
    uint32_t src4 = 0, dst4 = 0;
    uint64_t src6[2] = {0, 0}, dst6[2] = {0, 0};
    EXflowMisc_t misc{};
    EXasRouting_t as{};
    EXcntFlow_t counters{};
    char srcCountry[3] = "", dstCountry[3] = "";  // with a geo database
    char srcTor[3] = "", dstTor[3] = "";          // with a Tor database
};

// LoadFlowView copies the fields of the record mapped in `handle`.
void LoadFlowView(const recordHandle_t &handle, const Enrichment &enrichment, FlowView &view);

// Text forms. Each appends to `out`.
void AppendTime(std::string &out, uint64_t msec);
void AppendUnsigned(std::string &out, uint64_t value);  // "YYYY-MM-DD hh:mm:ss.mmm", process time zone
void AppendSrcAddress(std::string &out, const FlowView &view);
void AppendDstAddress(std::string &out, const FlowView &view);
void AppendTcpFlags(std::string &out, uint8_t flags);  // "...A..S." as the record dump shows them

bool IsIcmp(const FlowView &view);

}  // namespace zembra

#endif
