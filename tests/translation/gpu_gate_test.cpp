/*
 * Drives one GpuGate from several threads to check how translation and speech synthesis take
 * turns: a single holder at a time, bounded and cancellable waits, the order of grants, and the
 * running average of translation time. Tests put the gate into a known state by holding it on the
 * main thread, then start rivals and wait on snapshot() until these are really queued before
 * taking the next step. Results the threads write to plain variables are read only after join().
 * The last test checks the yield rule alone, as a function of numbers, without threads or clocks.
 */
#include "translation/gpu_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace captions {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::wait_until;

// The admit_limit expected while no synthesis is holding translations back.
constexpr std::uint64_t kNoLimit = UINT64_MAX;

// Fractional milliseconds, so a bound such as 99 is compared without truncation.
double ms_since(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(GpuGate, AtMostOneHolderAtATime) {
  GpuGate gate;
  std::atomic<int> holders{0};
  std::atomic<int> max_holders{0};
  std::atomic<int> turns{0};
  const auto hold = [&] {
    const int now_holding = ++holders;
    // Raises the maximum without a lock: a failed exchange reloads `seen`, so the loop ends once
    // this thread's count is stored or another has stored one at least as high.
    int seen = max_holders.load();
    while (now_holding > seen && !max_holders.compare_exchange_weak(seen, now_holding)) {
    }
    std::this_thread::sleep_for(200us);  // a turn that lasts: time for others to push in
    --holders;
    ++turns;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        // Scoped to one pass of the loop: nothing here calls release(), so the turn has to give
        // the gate back as it goes out of scope, after hold().
        GpuTranslationTurn turn(gate);
        if (turn.taken()) hold();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      if (gate.acquire_for_tts(20000)) {
        hold();
        gate.release();
      }
    }
  });
  threads.emplace_back([&] {
    ASSERT_TRUE(gate.acquire_for_tts(20000));
    for (int i = 0; i < 40; ++i) {
      hold();
      // True means synthesis holds the gate again, hence the one release() after the loop. On
      // false it is not the holder and must leave without releasing; the missing turns then show
      // in the total below.
      if (!gate.yield_to_translation(20000)) return;
    }
    gate.release();
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(max_holders.load(), 1);
  // 120 translation turns plus 40 for each synthesis thread, 200 in all; an acquire that timed out
  // would leave the sum short.
  EXPECT_EQ(turns.load(), 3 * 40 + 40 + 40);
  const GpuGate::Snapshot state = gate.snapshot();
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(state.waiters, 0);
  // Synthesis turns are not counted as admitted, so 120 and not 200.
  EXPECT_EQ(state.admitted, 3u * 40u);
  EXPECT_EQ(state.admit_limit, kNoLimit);
}

TEST(GpuGate, TranslationWaitsAtMostSevenSecondsThenRunsWithoutTurn) {
  GpuGate gate;
  ASSERT_TRUE(gate.acquire_for_tts(1000));
  EXPECT_FALSE(gate.tts_should_yield(100000)) << "nobody waits yet";

  // Starts as true so that the false expected below can only come from the call.
  bool taken = true;
  double waited_ms = 0;
  const auto asked = Clock::now();
  std::thread translation([&] {
    const auto start = Clock::now();
    taken = gate.acquire_for_translation();
    waited_ms = ms_since(start);
  });
  ASSERT_TRUE(wait_until("the translation to wait", [&] { return gate.snapshot().waiters == 1; }));
  EXPECT_FALSE(gate.tts_should_yield(0));
  EXPECT_TRUE(gate.tts_should_yield(1500)) << "synthesis ran longer than 1200 + 300 ms";
  // Between its 5th and 7th second of waiting the translation asks even a
  // synthesis that has only just begun to yield.
  EXPECT_TRUE(wait_until("a translation that waited 5 s to ask synthesis to yield",
                         [&] { return gate.tts_should_yield(0); }, 20s));
  // `asked` is read before the thread starts, so a slow start can only lengthen this time and
  // cannot fail the check.
  EXPECT_GE(ms_since(asked), 5000);
  translation.join();

  EXPECT_FALSE(taken);
  EXPECT_GE(waited_ms, 6900);
  EXPECT_LT(waited_ms, 15000);
  const GpuGate::Snapshot state = gate.snapshot();
  EXPECT_TRUE(state.busy) << "still the synthesis's";
  EXPECT_FALSE(state.measuring);
  EXPECT_EQ(state.waiters, 0);
  EXPECT_EQ(state.admitted, 0u);
  gate.release();
  // Neither the synthesis turn nor the wait that ran out was measured, so the average keeps its
  // starting value.
  EXPECT_DOUBLE_EQ(gate.snapshot().translation_ms_average, 1200.0);
}

// A stop or a newer draft must not sit out the 7 s: the wait ends once the
// cancel predicate says so, and the gate is left as it was.
TEST(GpuGate, CancelledTranslationStopsWaitingPromptly) {
  GpuGate gate;
  ASSERT_TRUE(gate.acquire_for_tts(1000));
  std::atomic<bool> cancel{false};
  bool taken = true;
  double waited_ms = 0;
  std::thread translation([&] {
    const auto start = Clock::now();
    taken = gate.acquire_for_translation([&] { return cancel.load(); });
    waited_ms = ms_since(start);
  });
  ASSERT_TRUE(wait_until("the translation to wait", [&] { return gate.snapshot().waiters == 1; }));
  // A while into the wait, so that the cancel, and nothing else, ends it.
  EXPECT_FALSE(testing::poll_until([&] { return gate.snapshot().waiters != 1; }, 200ms))
      << "the wait ended before the cancel";
  // Read before the flag is set, so the time checked below covers the whole reaction to the
  // cancel.
  const auto cancelled_at = Clock::now();
  cancel = true;
  translation.join();
  EXPECT_FALSE(taken);
  EXPECT_LT(ms_since(cancelled_at), 1000);
  EXPECT_LT(waited_ms, 3000);
  const GpuGate::Snapshot state = gate.snapshot();
  EXPECT_TRUE(state.busy) << "still the synthesis's";
  EXPECT_EQ(state.waiters, 0);
  EXPECT_EQ(state.admitted, 0u);
  gate.release();
}

TEST(GpuGate, TtsLetsOneWaitingTranslationGoFirst) {
  GpuGate gate;
  ASSERT_TRUE(gate.acquire_for_translation());  // the running translation

  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto record = [&](const std::string& who) {
    std::lock_guard<std::mutex> lock(order_mutex);
    order.push_back(who);
  };
  std::vector<std::thread> translations;
  for (int i = 0; i < 2; ++i) {
    translations.emplace_back([&] {
      GpuTranslationTurn turn(gate);
      if (!turn.taken()) return record("untaken");
      record("translation");
      std::this_thread::sleep_for(30ms);  // holding the GPU for a while
    });
  }
  // Both must be queued before synthesis asks; a late one would not test who is let in first.
  ASSERT_TRUE(wait_until("two translations to wait", [&] { return gate.snapshot().waiters == 2; }));

  bool granted = false;
  std::thread tts([&] {
    granted = gate.acquire_for_tts(20000);
    if (granted) record("tts");
    std::this_thread::sleep_for(30ms);  // holding the GPU for a while
    if (granted) gate.release();
  });
  // The gate is released only once the limit stands; earlier, both translations might run before
  // synthesis had asked.
  ASSERT_TRUE(wait_until("synthesis to limit the translations let in",
                         [&] { return gate.snapshot().admit_limit != kNoLimit; }));
  gate.release();
  tts.join();
  for (std::thread& t : translations) t.join();

  EXPECT_TRUE(granted);
  // Either translation may come first, as both record the same word; what counts is that synthesis
  // runs between them.
  EXPECT_EQ(order, (std::vector<std::string>{"translation", "tts", "translation"}));
  const GpuGate::Snapshot state = gate.snapshot();
  EXPECT_EQ(state.admitted, 3u);
  EXPECT_EQ(state.admit_limit, kNoLimit);
  EXPECT_FALSE(state.busy);
}

TEST(GpuGate, TtsTimeOutsReturnFalseAndLeaveBusy) {
  GpuGate gate;
  ASSERT_TRUE(gate.acquire_for_translation());
  const auto start = Clock::now();
  EXPECT_FALSE(gate.acquire_for_tts(100));
  EXPECT_GE(ms_since(start), 99);
  GpuGate::Snapshot state = gate.snapshot();
  EXPECT_TRUE(state.busy);
  EXPECT_TRUE(state.measuring);
  // A synthesis that gave up must take its limit with it, or later translations would stay held
  // back.
  EXPECT_EQ(state.admit_limit, kNoLimit);
  gate.release();

  // Yielding with a translation that keeps the GPU past the time limit.
  ASSERT_TRUE(gate.acquire_for_tts(1000));
  std::atomic<bool> release_translation{false};
  std::thread translation([&] {
    GpuTranslationTurn turn(gate);
    EXPECT_TRUE(turn.taken());
    // Blocks while the flag is still false, keeping `turn` and so the GPU past the 100 ms that the
    // yield below allows.
    release_translation.wait(false);
  });
  ASSERT_TRUE(wait_until("the translation to wait", [&] { return gate.snapshot().waiters == 1; }));
  EXPECT_FALSE(gate.yield_to_translation(100));
  state = gate.snapshot();
  EXPECT_TRUE(state.busy) << "held by the translation";
  EXPECT_EQ(state.admitted, 2u);
  EXPECT_EQ(state.admit_limit, kNoLimit);
  // Stored before the notify, since the waiter checks the value again and would go back to sleep
  // on false.
  release_translation = true;
  release_translation.notify_one();
  translation.join();
  EXPECT_TRUE(gate.acquire_for_tts(1000));
  gate.release();
}

TEST(GpuGate, AverageFollowsMeasuredTranslationsOnly) {
  GpuGate gate;
  ASSERT_TRUE(gate.acquire_for_tts(1000));
  gate.release();
  EXPECT_DOUBLE_EQ(gate.snapshot().translation_ms_average, 1200.0);

  const auto start = Clock::now();
  ASSERT_TRUE(gate.acquire_for_translation());
  std::this_thread::sleep_for(20ms);  // a translation of at least 20 ms
  gate.release();
  // Spans acquire and release, so it is an upper bound for what the gate measured inside. A 20 ms
  // translation would give 0.7 * 1200 + 0.3 * 20 = 846.
  const double outer_ms = ms_since(start);
  const double average = gate.snapshot().translation_ms_average;
  EXPECT_GE(average, 0.7 * 1200 + 0.3 * 20);
  EXPECT_LE(average, 0.7 * 1200 + 0.3 * outer_ms);
  EXPECT_FALSE(gate.snapshot().measuring);

  // A second release (nothing held) changes nothing.
  gate.release();
  EXPECT_DOUBLE_EQ(gate.snapshot().translation_ms_average, average);
}

TEST(TtsShouldYieldGpu, Rule) {
  struct Case {
    std::int64_t waited, elapsed, average;
    bool yield;
  };
  // With an average of 1200 synthesis yields from 1500 ms on, with 0 from 300 ms on: the average
  // plus 300. A wait of 5000 ms, the limit passed below, forces a yield even at 0 ms elapsed,
  // while -1 prevents one however long synthesis has run.
  const Case cases[] = {
      {-1, 100000, 0, false},  // nobody waits
      {0, 1499, 1200, false},  {0, 1500, 1200, true},  {4999, 0, 1200, false},
      {5000, 0, 1200, true},   {10, 300, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tts_should_yield_gpu(c.waited, c.elapsed, c.average, 5000), c.yield)
        << c.waited << " " << c.elapsed << " " << c.average;
  }
}

}  // namespace
}  // namespace captions
