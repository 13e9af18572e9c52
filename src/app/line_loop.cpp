#include "app/line_loop.h"

#include "platform/heap_trim.h"

namespace captions {

namespace {

// A line longer than this leaves memory behind worth giving back.
constexpr std::size_t kLargeLineBytes = std::size_t{1} << 20;

}  // namespace

int run_line_loop(LineReader& reader, const LineHandler& handle) {
  std::string line;
  while (reader.next_line(line)) {
    const LineVerdict verdict = handle(line);
    if (line.size() >= kLargeLineBytes) {
      // The line, the buffer it was read into and what handling it decoded
      // (its JSON, its audio) are all free again: hand the memory back
      // instead of holding the burst's peak for the rest of the session.
      std::string().swap(line);
      reader.release_spare_memory();
      trim_heap_if_worthwhile();
    }
    switch (verdict) {
      case LineVerdict::kContinue:
        break;
      case LineVerdict::kStop:
        return 0;
      case LineVerdict::kStartFailed:
        return 1;
    }
  }
  return 0;
}

}  // namespace captions
