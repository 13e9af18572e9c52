#pragma once

#include <cstddef>

namespace captions {

// Memory the allocator keeps after a burst (a huge input line, a long
// backlog of utterances) stays with the process unless it is handed back.
// Hands back the free memory of every heap when they hold at least
// `min_free_bytes` unused (so the check is cheap to make often). Returns
// whether it trimmed. Does nothing where the allocator cannot do this.
inline constexpr std::size_t kHeapTrimThreshold = std::size_t{16} << 20;
bool trim_heap_if_worthwhile(std::size_t min_free_bytes = kHeapTrimThreshold);

}  // namespace captions
