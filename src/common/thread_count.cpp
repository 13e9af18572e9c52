/*
 * Clamps a requested thread count to what this machine can use.
 */
#include "common/thread_count.h"

#include <algorithm>
#include <thread>

namespace captions {

namespace {

constexpr int kThreadCountCeiling = 64;

}  // namespace

int max_usable_thread_count() {
  const unsigned hardware = std::thread::hardware_concurrency();
  // Compared while still unsigned, so a huge value cannot turn negative in the cast; an unknown
  // count of 0 is lifted to 4 by the clamp.
  const int machine = hardware > static_cast<unsigned>(kThreadCountCeiling)
                          ? kThreadCountCeiling
                          : static_cast<int>(hardware);
  return std::clamp(machine, kDefaultThreadCount, kThreadCountCeiling);
}

int usable_thread_count(int requested) {
  if (requested < 1) return kDefaultThreadCount;
  return std::min(requested, max_usable_thread_count());
}

}  // namespace captions
