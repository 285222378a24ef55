// LogBudget: a cap on a message that outside input can cause once per record.
#ifndef ZB_LOG_BUDGET_H
#define ZB_LOG_BUDGET_H

#include <atomic>

namespace zb {

// A payload that does not decode is worth a line, but a run over billions of
// flows may meet millions of them (captures cut payloads short). A budget
// lets the first `limit` such messages of a process through; the last of
// them is followed by a notice that the rest are not logged. Safe to use
// from any number of threads.
class LogBudget {
   public:
    enum class Turn { kLog, kLogLast, kDrop };

    constexpr explicit LogBudget(unsigned limit) : limit_(limit) {}

    // Take decides about the next message.
    Turn Take() {
        unsigned used = used_.load(std::memory_order_relaxed);
        if (used >= limit_) return Turn::kDrop;  // no more counting once spent
        used = used_.fetch_add(1, std::memory_order_relaxed);
        if (used + 1 < limit_) return Turn::kLog;
        return used + 1 == limit_ ? Turn::kLogLast : Turn::kDrop;
    }

    // Reset gives the whole budget back (for tests).
    void Reset() { used_.store(0, std::memory_order_relaxed); }

   private:
    const unsigned limit_;
    std::atomic<unsigned> used_{0};
};

// Messages of one kind that a process logs about payloads, at most.
inline constexpr unsigned kPayloadMessages = 10;

}  // namespace zb

#endif
