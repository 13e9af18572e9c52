#include "app/stdio_mode.h"

#include <unistd.h>

#include "app/line_loop.h"
#include "app/line_reader.h"
#include "app/stop_signal.h"

namespace captions {

int run_stdio_mode(const EngineConfig& defaults) {
  LineReader reader(STDIN_FILENO, stop_requested);
  // Lines are ignored until the host command handler is wired in here; it
  // owns the pipeline and stops it when the loop ends.
  (void)defaults;
  const LineHandler handle = [](const std::string&) { return LineVerdict::kContinue; };
  return run_line_loop(reader, handle);
}

}  // namespace captions
