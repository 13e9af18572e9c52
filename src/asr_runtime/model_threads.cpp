/*
 * Caps a requested thread count at one less than the cores, never below one.
 */
#include "asr_runtime/model_threads.h"

#include <algorithm>

namespace captions {

int offline_recognizer_threads(int threads, unsigned hardware_threads) {
  threads = std::max(threads, 1);
  if (hardware_threads == 0) return threads;
  // 8 threads on 4 cores give 3; on 1 core, 1.
  const int spare = std::max(1, static_cast<int>(std::min(hardware_threads, 1024u)) - 1);
  return std::min(threads, spare);
}

}  // namespace captions
