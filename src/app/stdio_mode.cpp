#include "app/stdio_mode.h"

#include <unistd.h>

#include "app/event_output.h"
#include "app/host_commands.h"
#include "app/line_loop.h"
#include "app/line_reader.h"
#include "app/stop_signal.h"
#include "pipeline/captions_pipeline.h"
#include "platform/stop_signals.h"

namespace captions {

int run_stdio_mode(const EngineConfig& defaults) {
  LineReader reader(STDIN_FILENO, stop_signals_fd());
  CaptionsPipeline pipeline;
  // A stop signal cuts a starting engine or a flush short.
  pipeline.set_interrupt_check(stop_requested);
  HostCommands commands(pipeline, defaults, stdout_event_sink());
  int code =
      run_line_loop(reader, [&commands](const std::string& line) { return commands.handle_line(line); });
  // A start that a stop signal broke off is a stop, not a failed start.
  if (code != 0 && stop_requested()) code = 0;
  // After a failed start nothing runs; every other ending stops the engine
  // (again, after "stop": stopping twice is harmless).
  if (code == 0) pipeline.stop(false);
  return code;
}

}  // namespace captions
