// The ring between the nodelist's reading thread and the storing one: every
// slot arrives once, in order, whichever side is faster, and a slot is never
// filled again while it is being taken; also through a thread between two
// rings, as the seeking thread passes the slots on.
#include "lists/slot_ring.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdint>

namespace {

struct Slot {
  std::uint32_t number;
  std::uint32_t check;
};

using Ring = lists::SlotRing<Slot, 64>;

constexpr std::uint32_t kSlotsSent = 200000;

struct Filler {
  Ring* ring;
  bool slow;
  static void* Main(void* self) {
    auto* filler = static_cast<Filler*>(self);
    for (std::uint32_t i = 0; i < kSlotsSent; ++i) {
      Slot& slot = filler->ring->Claim();
      slot.number = i;
      slot.check = ~i;
      filler->ring->Fill();
      // Slots handed on early, and now and then a pause long enough for
      // the taker to fall asleep.
      if (i % 7 == 0) filler->ring->Publish();
      if (filler->slow && i % 5000 == 0) usleep(5000);
    }
    filler->ring->Publish();
    return nullptr;
  }
};

TEST(SlotRing, EverySlotArrivesOnceInOrderWhicheverSideWaits) {
  for (bool slow_filler : {false, true}) {
    Ring ring;
    Filler filler{&ring, slow_filler};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, Filler::Main, &filler), 0);
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < kSlotsSent; ++i) {
      const Slot& slot = ring.Take();
      if (slot.number != i || slot.check != ~i) ++wrong;
      // A slow taker lets the filler fill the ring and sleep.
      if (!slow_filler && i % 5000 == 0) usleep(5000);
      ring.Done();
    }
    pthread_join(thread, nullptr);
    EXPECT_EQ(wrong, 0u) << slow_filler;
  }
}

// A slot is ready to take once it is handed on, not when it is only filled.
TEST(SlotRing, ASlotIsReadyOnceHandedOn) {
  Ring ring;
  EXPECT_FALSE(ring.Ready());
  ring.Claim().number = 7;
  ring.Fill();
  EXPECT_FALSE(ring.Ready());
  ring.Publish();
  EXPECT_TRUE(ring.Ready());
  EXPECT_EQ(ring.Take().number, 7u);
  ring.Done();
  EXPECT_FALSE(ring.Ready());
}

// The seeking thread's way: what is passed on so far is handed on before it
// waits for the first ring, so the last ring's taker never waits on it.
struct Middle {
  Ring* from;
  Ring* to;
  static void* Main(void* self) {
    auto* middle = static_cast<Middle*>(self);
    for (std::uint32_t i = 0; i < kSlotsSent; ++i) {
      if (!middle->from->Ready()) middle->to->Publish();
      const Slot& slot = middle->from->Take();
      middle->to->Claim() = slot;
      middle->from->Done();
      middle->to->Fill();
    }
    middle->from->Return();
    middle->to->Publish();
    return nullptr;
  }
};

TEST(SlotRing, AThreadBetweenTwoRingsPassesEverySlotOnInOrder) {
  for (bool slow_filler : {false, true}) {
    Ring first;
    Ring second;
    Filler filler{&first, slow_filler};
    Middle middle{&first, &second};
    pthread_t threads[2];
    ASSERT_EQ(pthread_create(&threads[0], nullptr, Filler::Main, &filler), 0);
    ASSERT_EQ(pthread_create(&threads[1], nullptr, Middle::Main, &middle), 0);
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < kSlotsSent; ++i) {
      const Slot& slot = second.Take();
      if (slot.number != i || slot.check != ~i) ++wrong;
      if (!slow_filler && i % 5000 == 0) usleep(5000);
      second.Done();
    }
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
    EXPECT_EQ(wrong, 0u) << slow_filler;
  }
}

}  // namespace
