// The extension table and the V3 record check.

#include <zembra/zbxV3.h>

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

// Sizes include the 4-byte element header; variable-length extensions list
// the header alone (EXpfinfo its fixed part) because their data follows it.
const extensionTable_t extensionTable[MAXEXTENSIONS] = {
    {EXnull, 0, "EXnull"},
    {EXgenericFlow, EXgenericFlowSize, "EXgenericFlow"},
    {EXipv4Flow, EXipv4FlowSize, "EXipv4Flow"},
    {EXipv6Flow, EXipv6FlowSize, "EXipv6Flow"},
    {EXflowMisc, EXflowMiscSize, "EXflowMisc"},
    {EXcntFlow, EXcntFlowSize, "EXcntFlow"},
    {EXvLan, EXvLanSize, "EXvLan"},
    {EXasRouting, EXasRoutingSize, "EXasRouting"},
    {EXbgpNextHopV4, EXbgpNextHopV4Size, "EXbgpNextHopV4"},
    {EXbgpNextHopV6, EXbgpNextHopV6Size, "EXbgpNextHopV6"},
    {EXipNextHopV4, EXipNextHopV4Size, "EXipNextHopV4"},
    {EXipNextHopV6, EXipNextHopV6Size, "EXipNextHopV6"},
    {EXipReceivedV4, EXipReceivedV4Size, "EXipReceivedV4"},
    {EXipReceivedV6, EXipReceivedV6Size, "EXipReceivedV6"},
    {EXmplsLabel, EXmplsLabelSize, "EXmplsLabel"},
    {EXmacAddr, EXmacAddrSize, "EXmacAddr"},
    {EXasAdjacent, EXasAdjacentSize, "EXasAdjacent"},
    {EXlatency, EXlatencySize, "EXlatency"},
    {EXsamplerInfo, EXsamplerInfoSize, "EXsamplerInfo"},
    {EXnselCommon, EXnselCommonSize, "EXnselCommon"},
    {EXnatXlateIPv4, EXnatXlateIPv4Size, "EXnatXlateIPv4"},
    {EXnatXlateIPv6, EXnatXlateIPv6Size, "EXnatXlateIPv6"},
    {EXnatXlatePort, EXnatXlatePortSize, "EXnatXlatePort"},
    {EXnselAcl, EXnselAclSize, "EXnselAcl"},
    {EXnselUser, EXnselUserSize, "EXnselUser"},
    {EXnatCommon, EXnatCommonSize, "EXnatCommon"},
    {EXnatPortBlock, EXnatPortBlockSize, "EXnatPortBlock"},
    {EXnbarApp, EXnbarAppSize, "EXnbarApp"},
    {EXlabel, EXlabelSize, "EXlabel"},
    {EXinPayload, EXinPayloadSize, "EXinPayload"},
    {EXoutPayload, EXoutPayloadSize, "EXoutPayload"},
    {EXtunIPv4, EXtunIPv4Size, "EXtunIPv4"},
    {EXtunIPv6, EXtunIPv6Size, "EXtunIPv6"},
    {EXobservation, EXobservationSize, "EXobservation"},
    {EXinmonMeta, EXinmonMetaSize, "EXinmonMeta"},
    {EXinmonFrame, EXinmonFrameSize, "EXinmonFrame"},
    {EXvrf, EXvrfSize, "EXvrf"},
    {EXpfinfo, EXpfinfoSize, "EXpfinfo"},
    {EXlayer2, EXlayer2Size, "EXlayer2"},
    {EXflowId, EXflowIdSize, "EXflowId"},
    {EXnokiaNat, EXnokiaNatSize, "EXnokiaNat"},
    {EXnokiaNatString, EXnokiaNatStringSize, "EXnokiaNatString"},
    {EXipInfo, EXipInfoSize, "EXipInfo"},
};

int VerifyV3Record(const void *record) {
    const auto *bytes = static_cast<const uint8_t *>(record);
    // The container guarantees the 4 bytes of type and size; the rest of the
    // header is read only once `size` says it is there.
    if (zb::LoadUnaligned<uint16_t>(bytes + offsetof(recordHeaderV3_t, type)) != V3Record) return 0;
    if (zb::LoadUnaligned<uint16_t>(bytes + offsetof(recordHeaderV3_t, size)) < sizeof(recordHeaderV3_t)) return 0;
    const auto header = zb::LoadUnaligned<recordHeaderV3_t>(bytes);

    size_t offset = sizeof(recordHeaderV3_t);
    // Bounded by numElements (at most 65535), and every element must advance.
    for (unsigned i = 0; i < header.numElements; i++) {
        if (header.size - offset < sizeof(elementHeader_t)) return 0;
        const auto element = zb::LoadUnaligned<elementHeader_t>(bytes + offset);
        if (element.length > header.size - offset) return 0;
        if (element.type >= MAXEXTENSIONS) return 0;
        // An element can be no shorter than its header and its fixed fields;
        // readers take the fields of a verified record without further checks.
        if (element.length < sizeof(elementHeader_t) || element.length < extensionTable[element.type].size) return 0;
        offset += element.length;
    }
    return offset == header.size ? 1 : 0;
}
