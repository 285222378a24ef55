// ByteStream: the one bounds-checked, big-endian reader of the TLS parser
// (not installed), and HelloLog, what went wrong while reading one hello.
//
// Every read states the step and source line that asked for it, so that a
// read past the end can be reported where it happened. A short read yields
// 0, leaves the cursor in place and clears the hello's ok marker for good:
// later steps (ALPN) look at the marker to see whether anything before them
// went wrong.
//
// Each extension is read through a stream bounded by its declared length, so
// that no extension's parser can read another's bytes.
#ifndef ZB_SSL_BYTESTREAM_H
#define ZB_SSL_BYTESTREAM_H

#include <zembra/util.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/log_budget.h"

namespace zb {

// Where a read was asked for: the parser step's name and the source line.
struct Where {
    const char *step;
    int line;
};
#define ZB_HERE (::zb::Where{__func__, __LINE__})

// HelloLog collects the trouble of one hello so that it is logged once: a
// hostile hello can fail hundreds of reads, and a filter over such traffic
// must not flood the log. The message that rejects a hello is logged when it
// happens; a failed read is only remembered, and logged by Finish as
// "<step>():<line> ByteStream error" (the first one) when no rejection was
// logged. Hellos that fail share one budget per process (sslLogBudget): a
// capture with its payloads cut short fails nearly every hello.
// The budget of messages about hellos that fail (tests reset it).
extern LogBudget sslLogBudget;

class HelloLog {
   public:
    bool Ok() const { return ok_; }

    // ReadFailed clears the ok marker and remembers the first failed read.
    void ReadFailed(Where where);
    // Reject logs the message that rejects the hello, unless this hello has
    // already logged one.
    void Reject(const char *format, ...) ZB_PRINTF(2, 3);
    // Finish logs the first failed read if nothing about this hello was
    // logged yet. Call it once, when the hello is done.
    void Finish();

   private:
    void Log(const char *message);

    bool ok_ = true;
    bool logged_ = false;
    Where firstFailure_{nullptr, 0};
};

class ByteStream {
   public:
    ByteStream(std::span<const uint8_t> data, HelloLog &log) : data_(data), log_(&log) {}

    size_t Available() const { return data_.size() - cursor_; }
    bool Ok() const { return log_->Ok(); }
    HelloLog &Log() const { return *log_; }

    uint8_t Read8(Where where);
    uint16_t Read16(Where where);
    uint32_t Read24(Where where);
    // Skip passes over `count` bytes; a short skip is a failed read.
    void Skip(size_t count, Where where);
    // Take returns the next `count` bytes and moves past them; on a short
    // read it returns an empty span.
    std::span<const uint8_t> Take(size_t count, Where where);
    // Bounded returns a stream over the next `count` bytes, which the caller
    // has checked are available, and moves this stream behind them. The new
    // stream shares this one's log and ok marker.
    ByteStream Bounded(size_t count);

   private:
    // Have checks that `count` bytes remain, and records the failure if not.
    bool Have(size_t count, Where where);

    std::span<const uint8_t> data_;
    size_t cursor_ = 0;
    HelloLog *log_;
};

}  // namespace zb

#endif
