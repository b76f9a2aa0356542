// A ring of slots between two threads: one fills slots ahead (reading and
// cutting list lines), the other takes them in the same order.  The filler
// hands on its slots in batches, so that the two threads do not trade a
// cache line for every slot; either side sleeps (futex) rather than spin
// when the other is far behind or ahead.
#ifndef VALKR_LISTS_SLOT_RING_H_
#define VALKR_LISTS_SLOT_RING_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lists {

template <class Slot, std::uint32_t kSlots = 1024>
class SlotRing {
  static_assert((kSlots & (kSlots - 1)) == 0, "the counters wrap: a power of two");

 public:
  // Slots handed on at once; the taker gives them back as often.
  static constexpr std::uint32_t kBatch = kSlots / 16;

  SlotRing() : slots_(new Slot[kSlots]) {}
  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;

  // --- the filling thread ---
  // The next free slot.  When every slot is full it waits until half of
  // them are free again: the taker is the slower one, and waking the filler
  // for every slot it frees would cost it a system call each time.
  Slot& Claim() {
    if (filled_ - free_seen_ == kSlots) {
      Publish();  // the taker may be waiting for these before it frees any
      free_seen_ = filler_.Await(taken_, free_seen_ + kSlots / 2);
    }
    return slots_[filled_ % kSlots];
  }
  // The claimed slot is filled; handed on with its batch.
  void Fill() {
    ++filled_;
    if (filled_ - published_ >= kBatch) Publish();
  }
  // Hands on every filled slot now (before the filler may wait elsewhere).
  void Publish() {
    if (published_ == filled_) return;
    published_ = filled_;
    taker_.Announce(handed_, published_);
  }

  // --- the taking thread ---
  // The next filled slot, in filling order; waits while there is none.
  Slot& Take() {
    if (taken_local_ == handed_seen_) {
      Return();  // the filler may be waiting for room
      handed_seen_ = taker_.Await(handed_, handed_seen_ + 1);
    }
    return slots_[taken_local_ % kSlots];
  }
  // Whether a slot is there to take without waiting.
  bool Ready() {
    if (taken_local_ == handed_seen_) handed_seen_ = handed_.load(std::memory_order_acquire);
    return taken_local_ != handed_seen_;
  }
  // Asks for the lines of the slot ahead places after the one taken next,
  // which the filling thread wrote from another core's cache.
  void PrefetchAhead(std::uint32_t ahead) const {
    const char* bytes = reinterpret_cast<const char*>(&slots_[(taken_local_ + ahead) % kSlots]);
    for (std::size_t at = 0; at < sizeof(Slot); at += 64) __builtin_prefetch(bytes + at);
  }
  // The taken slot may be filled again (soon).
  void Done() {
    ++taken_local_;
    if (taken_local_ - returned_ >= kBatch) Return();
  }
  void Return() {
    if (returned_ == taken_local_) return;
    returned_ = taken_local_;
    filler_.Announce(taken_, returned_);
  }

 private:
  // One side's waiting: the count it waits for, and whether it sleeps.
  struct alignas(64) Waiter {
    std::atomic<bool> sleeping{false};
    std::atomic<std::uint32_t> wanted{0};

    static bool Reached(std::uint32_t count, std::uint32_t wanted) {
      return static_cast<std::int32_t>(count - wanted) >= 0;
    }
    // Called by the other side after moving counter: with both sides storing
    // before they load (sequentially consistent), one sees the other's store.
    void Announce(std::atomic<std::uint32_t>& counter, std::uint32_t value) {
      counter.store(value, std::memory_order_seq_cst);
      if (sleeping.load(std::memory_order_seq_cst) &&
          Reached(value, wanted.load(std::memory_order_relaxed))) {
        counter.notify_one();
      }
    }
    // Waits until counter reaches wanted; its value then.
    std::uint32_t Await(std::atomic<std::uint32_t>& counter, std::uint32_t want) {
      // The other side usually gets there within a millisecond: waiting
      // awake spares it the system call that wakes a sleeper, which costs
      // the storing thread more than the wait costs this one.
      const auto give_up = std::chrono::steady_clock::now() + kAwakeWait;
      for (int spin = 1;; ++spin) {
        const std::uint32_t now = counter.load(std::memory_order_acquire);
        if (Reached(now, want)) return now;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (spin % 128 == 0 && std::chrono::steady_clock::now() > give_up) break;
      }
      wanted.store(want, std::memory_order_relaxed);
      for (;;) {
        sleeping.store(true, std::memory_order_seq_cst);
        const std::uint32_t now = counter.load(std::memory_order_seq_cst);
        if (Reached(now, want)) {
          sleeping.store(false, std::memory_order_relaxed);
          return now;
        }
        counter.wait(now, std::memory_order_seq_cst);
      }
    }
  };
  static constexpr std::chrono::microseconds kAwakeWait{2000};

  std::unique_ptr<Slot[]> slots_;
  // The filler's own counts: slots filled, and handed on.
  alignas(64) std::uint32_t filled_ = 0;
  std::uint32_t published_ = 0;
  std::uint32_t free_seen_ = 0;  // the taker's count as last read
  // The taker's own counts: slots taken, and given back.
  alignas(64) std::uint32_t taken_local_ = 0;
  std::uint32_t returned_ = 0;
  std::uint32_t handed_seen_ = 0;  // the filler's count as last read
  // Shared, each on a line of its own.
  alignas(64) std::atomic<std::uint32_t> handed_{0};
  alignas(64) std::atomic<std::uint32_t> taken_{0};
  Waiter filler_;
  Waiter taker_;
};

}  // namespace lists

#endif  // VALKR_LISTS_SLOT_RING_H_
