#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace captions::testing {

namespace {

// Short pauses first, so what comes about at once is seen at once; then a
// pace that costs little even when the condition reads /proc.
constexpr milliseconds kFirstPause{1};
constexpr milliseconds kLongestPause{50};

}  // namespace

bool poll_until(const std::function<bool()>& condition, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  milliseconds pause = kFirstPause;
  while (!condition()) {
    const milliseconds left = time_left(deadline);
    if (left.count() == 0) return false;
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}

bool wait_until(std::string_view what, const std::function<bool()>& condition, milliseconds timeout,
                std::source_location caller) {
  if (poll_until(condition, timeout)) return true;
  ADD_FAILURE_AT(caller.file_name(), static_cast<int>(caller.line()))
      << "waited " << timeout.count() << " ms for " << what << ", in vain";
  return false;
}

}  // namespace captions::testing
