#pragma once

namespace captions {

// Threads a model gets when it is asked for `requested`: below 1 the default
// of 4; above the machine's limit that limit. The limit is the number of
// hardware threads, but never below the default (so the default means the
// same everywhere) nor above 64. A count far beyond the machine's only costs
// memory and start-up time, and beyond a few thousand the model libraries
// give up.
int usable_thread_count(int requested);

// The upper end of the range, for this machine.
int max_usable_thread_count();

inline constexpr int kDefaultThreadCount = 4;

}  // namespace captions
