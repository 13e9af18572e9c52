#pragma once

#include <chrono>
#include <functional>
#include <source_location>
#include <string_view>

// The one way a test waits for something to happen.
namespace captions::testing {

using std::chrono::milliseconds;

// Generous: tests run on a loaded two-core machine, sometimes sanitized.
inline constexpr milliseconds kDefaultWait{60000};

// Asks `condition` again and again (soon at first, then every 50 ms) until
// it holds, and says whether it did. When `timeout` runs out first the test
// fails, at the caller's line, naming `what` it waited for: a wait that
// times out is never silently passed over. Callers that cannot go on
// without the condition stop there with ASSERT_TRUE(wait_until(...)).
bool wait_until(std::string_view what, const std::function<bool()>& condition,
                milliseconds timeout = kDefaultWait,
                std::source_location caller = std::source_location::current());

// The same without failing: for the support code's own waits that report a
// time-out to their callers, and for a test that expects the condition NOT
// to come about within `timeout` (which it then lets pass in full).
bool poll_until(const std::function<bool()>& condition, milliseconds timeout);

// Time left until `deadline` on the steady clock, never negative.
inline milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

}  // namespace captions::testing
