// The element array of the compilation in progress: creating elements and
// linking them for and, or and not.
#include <zembra/util.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "filter/engine.h"

namespace zb {

uint32_t StartNode = 0;

namespace {

// The array being filled; nullptr outside a compilation.
std::shared_ptr<FilterProgram> Current;

// Elements come in units of 1024 (the array's growth step).
constexpr uint32_t kBlockElements = 1024;

[[noreturn]] void OutOfMemory(int status, int line) {
    LogError("Memory allocation error in %s line %d: %s", "filter/filter", line, std::strerror(ENOMEM));
    std::exit(status);
}

filterElement_t &At(uint32_t index) { return Current->elements[index]; }

bool ValidIndex(uint32_t index) { return Current != nullptr && index > 0 && index < Current->elements.size(); }

// UpdateList merges the group of head2 into the group of head1.
void UpdateList(uint32_t head1, uint32_t head2) {
    try {
        filterElement_t &second = At(head2);
        std::vector<uint32_t> moved = std::move(second.blocklist);
        second.blocklist = {};
        second.numblocks = 0;
        filterElement_t &first = At(head1);
        first.blocklist.insert(first.blocklist.end(), moved.begin(), moved.end());
        first.numblocks = static_cast<uint32_t>(first.blocklist.size());
        for (uint32_t member : first.blocklist) At(member).superblock = head1;
    } catch (const std::bad_alloc &) {
        OutOfMemory(250, __LINE__);
    }
}

enum class Join { And, Or };

uint32_t Connect(uint32_t a, uint32_t b, Join join) {
    if (!ValidIndex(a) || !ValidIndex(b) || a == b) return a;
    // The smaller group goes first: it is cheaper to evaluate. An all-ones
    // data (the mask of a full IPv4 address) keeps the written order.
    if (At(b).data != UINT64_MAX && At(a).numblocks > At(b).numblocks) std::swap(a, b);
    for (uint32_t index : At(a).blocklist) {
        filterElement_t &e = At(index);
        // An element's exit towards "group true" is OnTrue, or OnFalse when
        // its result is negated; "and" continues there, "or" at the other exit.
        bool towardsTrue = (join == Join::And);
        uint32_t &link = (towardsTrue != (e.invert != 0)) ? e.OnTrue : e.OnFalse;
        if (link == 0) link = b;
    }
    UpdateList(a, b);
    return a;
}

}  // namespace

bool ElementHoldsPointer(uint32_t comp) {
    switch (comp) {
        case CMP_IDENT:
        case CMP_STRING:
        case CMP_SUBSTRING:
        case CMP_BYTES:
        case CMP_PAYLOAD:
        case CMP_DNSNAME:
        case CMP_DNSIP:
        case CMP_IPLIST:
        case CMP_U64LIST:
        case CMP_REGEX:
            return true;
        default:
            return false;
    }
}

FilterProgram::~FilterProgram() {
    for (filterElement_t &e : elements) {
        if (e.data == 0 || !ElementHoldsPointer(e.comp)) continue;
        void *pointer = reinterpret_cast<void *>(static_cast<uintptr_t>(e.data));
        switch (e.comp) {
            case CMP_IPLIST:
                delete static_cast<IPSet *>(pointer);
                break;
            case CMP_U64LIST:
                delete static_cast<U64Set *>(pointer);
                break;
            case CMP_REGEX:
                delete static_cast<FilterRegex *>(pointer);
                break;
            default:
                std::free(pointer);
        }
    }
}

void BeginCompilation() {
    try {
        Current = std::make_shared<FilterProgram>();
        Current->elements.reserve(kBlockElements);
        Current->elements.emplace_back();  // entry 0: no element
    } catch (const std::bad_alloc &) {
        OutOfMemory(255, __LINE__);
    }
    StartNode = 0;
}

void AbandonCompilation() {
    Current.reset();
    StartNode = 0;
}

std::shared_ptr<FilterProgram> TakeCompilation() {
    std::shared_ptr<FilterProgram> program = std::move(Current);
    Current.reset();
    return program;
}

uint32_t NewElement(uint32_t extID, uint32_t offset, uint32_t length, uint64_t value, uint32_t comp, uint32_t function,
                    uint64_t data) {
    if (Current == nullptr) BeginCompilation();
    auto index = static_cast<uint32_t>(Current->elements.size());
    try {
        if (index == Current->memblocks * kBlockElements) {
            Current->memblocks++;
            Current->elements.reserve(size_t{Current->memblocks} * kBlockElements);
        }
        filterElement_t e;
        e.extID = extID;
        e.offset = offset;
        e.length = length;
        e.value = value;
        e.comp = comp;
        e.data = data;
        e.superblock = index;
        e.blocklist.push_back(index);
        e.numblocks = 1;
        e.function = function < FUNC_COUNT ? function : FUNC_NONE;
        e.fname = ValueFunctionName(e.function);
        Current->elements.push_back(std::move(e));
    } catch (const std::bad_alloc &) {
        OutOfMemory(255, __LINE__);
    }
    // EXasRouting has a preprocessor (the AS scratch) that only the extended
    // evaluator runs; both evaluators must give the same verdict.
    if (comp != CMP_EQ || function != FUNC_NONE || extID > EXheader || extID == EXasRouting) Current->extended = true;
    if (comp == CMP_REGEX) Current->hasRegex = true;
    return index;
}

uint64_t FilterText(const char *text) {
    if (text == nullptr) return 0;
    char *copy = strdup(text);
    if (copy == nullptr) OutOfMemory(255, __LINE__);
    return DataOf(copy);
}

uint64_t FilterBytes(const void *bytes, size_t length) {
    void *copy = std::malloc(length > 0 ? length : 1);
    if (copy == nullptr) OutOfMemory(255, __LINE__);
    if (length > 0) std::memcpy(copy, bytes, length);
    return DataOf(copy);
}

void SetElementOption(uint32_t index, uint16_t option) {
    if (!ValidIndex(index)) return;
    At(index).option = option;
    // Payload decoding needs the extended evaluator's preprocessors.
    if (option != 0) Current->extended = true;
}

uint32_t Connect_AND(uint32_t a, uint32_t b) { return Connect(a, b, Join::And); }
uint32_t Connect_OR(uint32_t a, uint32_t b) { return Connect(a, b, Join::Or); }

uint32_t Invert(uint32_t a) {
    if (!ValidIndex(a)) return a;
    for (uint32_t index : At(a).blocklist) At(index).invert ^= 1;
    return a;
}

const filterElement_t *Element(uint32_t index) { return ValidIndex(index) ? &At(index) : nullptr; }

uint32_t ElementCount() { return Current ? static_cast<uint32_t>(Current->elements.size()) : 0; }

}  // namespace zb
