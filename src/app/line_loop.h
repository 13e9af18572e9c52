#pragma once

#include <functional>
#include <string>

#include "app/line_reader.h"

namespace captions {

// What the handler of one input line wants next.
enum class LineVerdict {
  kContinue,     // read the next line
  kStop,         // leave the loop; exit code 0
  kStartFailed,  // leave at once; exit code 1
};

using LineHandler = std::function<LineVerdict(const std::string& line)>;

// Hands every non-empty line to `handle` until end of input, a read error, a
// stop request or a verdict other than kContinue. Returns the exit code: 1
// after kStartFailed, otherwise 0.
int run_line_loop(LineReader& reader, const LineHandler& handle);

}  // namespace captions
