// ByteStream: the one bounds-checked, big-endian reader of the TLS parser
// (not installed).
//
// Every read states the step and source line that asked for it, so that a
// read past the end can be reported where it happened. A short read logs
// "<step>():<line> ByteStream error", yields 0, leaves the cursor in place and
// clears the ok marker for good: later steps (ALPN) look at the marker to see
// whether anything before them went wrong.
#ifndef ZB_SSL_BYTESTREAM_H
#define ZB_SSL_BYTESTREAM_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace zb {

// Where a read was asked for: the parser step's name and the source line.
struct Where {
    const char *step;
    int line;
};
#define ZB_HERE (::zb::Where{__func__, __LINE__})

class ByteStream {
   public:
    explicit ByteStream(std::span<const uint8_t> data) : data_(data) {}

    size_t Available() const { return data_.size() - cursor_; }
    bool Ok() const { return ok_; }

    uint8_t Read8(Where where);
    uint16_t Read16(Where where);
    uint32_t Read24(Where where);
    // Skip passes over `count` bytes; a short skip is a failed read.
    void Skip(size_t count, Where where);
    // Take returns the next `count` bytes and moves past them; on a short
    // read it returns an empty span.
    std::span<const uint8_t> Take(size_t count, Where where);

   private:
    // Have checks that `count` bytes remain, and records the failure if not.
    bool Have(size_t count, Where where);

    std::span<const uint8_t> data_;
    size_t cursor_ = 0;
    bool ok_ = true;
};

}  // namespace zb

#endif
