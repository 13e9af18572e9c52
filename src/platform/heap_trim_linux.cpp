#include "platform/heap_trim.h"

#include <malloc.h>

namespace captions {

bool trim_heap_if_worthwhile(std::size_t min_free_bytes) {
#if defined(__GLIBC__)
  // fordblks: free bytes inside the heaps (memory already unmapped does not
  // count).
  if (mallinfo2().fordblks < min_free_bytes) return false;
  malloc_trim(0);
  return true;
#else
  (void)min_free_bytes;
  return false;
#endif
}

}  // namespace captions
