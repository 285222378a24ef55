// The compiled filter as the evaluators see it (private to lib/filter).
#ifndef ZB_FILTER_ENGINE_H
#define ZB_FILTER_ENGINE_H

#include <zembra/dns.h>
#include <zembra/ja4.h>
#include <zembra/ssl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/filter_internal.h"

namespace zb {

// evalNode_t: what the evaluators read of an element, packed into one cache
// line and with the per-element decisions made once at compile time.
struct evalNode_t {
    uint32_t slot;  // handle slot: extID + 1
    uint32_t offset;
    uint32_t length;
    uint32_t comp;
    uint32_t OnTrue;
    uint32_t OnFalse;
    uint64_t value;
    uint64_t data;
    uint16_t option;
    uint8_t invert;
    uint8_t checkBounds;  // the field may lie beyond the bytes the slot is sure to offer
    uint8_t loads;        // the comparison works on the loaded value
    uint8_t preprocess;   // PRE_*: how a missing or decoded slot is supplied
    uint8_t function;     // FUNC_*
    uint8_t unused;
};
static_assert(sizeof(evalNode_t) <= 64, "an evaluation node fits a cache line");

enum : uint8_t { PRE_NONE = 0, PRE_AS = 1, PRE_PAYLOAD = 2 };

// FilterProgram: the element array of one compilation, shared by an engine
// and its clones and released with the last of them. It owns the operands
// its elements point to.
struct FilterProgram {
    std::vector<filterElement_t> elements;  // entry 0 holds no element
    std::vector<evalNode_t> nodes;          // the same, for the evaluators (FinishCompilation)
    uint32_t memblocks = 1;                 // capacity in units of 1024 elements
    bool extended = false;
    bool hasRegex = false;
    FilterProgram() = default;
    FilterProgram(const FilterProgram &) = delete;
    FilterProgram &operator=(const FilterProgram &) = delete;
    ~FilterProgram();
};

// TakeCompilation hands the current array over (nullptr when none is open).
std::shared_ptr<FilterProgram> TakeCompilation();

// ElementHoldsPointer: whether `data` of an element with comparison `comp`
// is a pointer the array owns.
bool ElementHoldsPointer(uint32_t comp);

// payloadCache_t: the decode cache of one payload direction (handle slots 46
// and 47). `tried` remembers which decodings were made, so that a payload
// that does not decode is not decoded again for the same record.
struct payloadCache_t {
    dnsMessage_t *dns;
    ssl_t *ssl;
    char *ja3;
    ja4_t *ja4;
    uint32_t tried;  // bit (option - 1)
};

// Size of the object an option of a decode cache yields: bounds text
// comparisons on it.
uint32_t DecodedSize(uint16_t option);

// The value functions and preprocessors (valuefuncs.cc).
using valueFunction_t = uint64_t (*)(const uint8_t *p, uint32_t length, uint64_t data, recordHandle_t *handle);
valueFunction_t ValueFunction(uint32_t function);
void *AsPreprocess(recordHandle_t *handle);
void *PayloadPreprocess(uint32_t extID, recordHandle_t *handle, uint16_t option);
void ReleasePayloadCache(payloadCache_t *cache);

// MakeEvalNode: the evaluation node of an element (evaluate.cc).
evalNode_t MakeEvalNode(const filterElement_t &e);

// NeedsBoundsCheck: whether the element's field may lie beyond the bytes its
// extension is sure to hold (evaluate.cc).
bool NeedsBoundsCheck(const filterElement_t &e);
// StaticBytes: the bytes an extension's slot always offers (0: the record tells).
uint32_t StaticBytes(uint32_t extID, uint16_t option);

int RunFilterFast(filterEngine_t *engine, recordHandle_t *handle);
int RunExtendedFilter(filterEngine_t *engine, recordHandle_t *handle);

// Handle slot of an extension id.
inline void *&Slot(recordHandle_t *handle, uint32_t extID) { return handle->extensionList[extID + 1]; }

}  // namespace zb

// The engine record: the fields every clone has of its own.
struct filterEngine_s {
    std::shared_ptr<zb::FilterProgram> program;
    const zb::filterElement_t *elements = nullptr;  // program->elements.data()
    const zb::evalNode_t *nodes = nullptr;          // program->nodes.data()
    uint32_t startNode = 0;
    uint16_t extended = 0;
    uint32_t hasGeoDB = 0;
    const char *ident = nullptr;  // "none" when unset
    std::unique_ptr<char[]> identCopy;
    int (*run)(filterEngine_t *, recordHandle_t *) = nullptr;
    // Private compiled copies of the CMP_REGEX operands, by element index.
    std::vector<srxExpr_t *> regex;
    filterEngine_s() = default;
    filterEngine_s(const filterEngine_s &) = delete;
    filterEngine_s &operator=(const filterEngine_s &) = delete;
    ~filterEngine_s();
};

#endif
