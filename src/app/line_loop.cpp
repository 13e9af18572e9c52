#include "app/line_loop.h"

namespace captions {

int run_line_loop(LineReader& reader, const LineHandler& handle) {
  std::string line;
  while (reader.next_line(line)) {
    switch (handle(line)) {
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
