#pragma once

#include <sys/types.h>

// Steps a freshly forked child takes before it executes its program. Both
// run between fork and exec of a threaded process, so they use only
// async-signal-safe calls (no allocation, no locks).
namespace captions {

// Closes every descriptor numbered `first` or above.
void close_descriptors_from(int first);

// Has the child killed (SIGKILL) when its parent dies (older kernels: when
// the thread that forked it ends), and exits at once (127) when `parent` is
// already gone, so a death just before the request cannot be missed. Does
// nothing on systems without a parent-death signal.
void end_with_parent(pid_t parent);

}  // namespace captions
