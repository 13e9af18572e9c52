#include "app/stdio_mode.h"

#include <unistd.h>

#include "app/event_output.h"
#include "app/host_commands.h"
#include "app/line_loop.h"
#include "app/stop_signal.h"
#include "pipeline/captions_pipeline.h"
#include "platform/stop_signals.h"

namespace captions {

int run_stdio_mode(const EngineConfig& defaults) {
  CaptionsPipeline pipeline;
  HostCommands commands(pipeline, defaults, stdout_event_sink());
  LineLoop loop(STDIN_FILENO, stop_signals_fd(), commands);
  // A stop signal, or the host's "stop" or end of input, cuts a starting
  // engine or a flush short.
  pipeline.set_interrupt_check([&loop] { return stop_requested() || loop.breaking_off(); });
  int code = loop.run();
  // A start that a stop signal broke off is a stop, not a failed start.
  if (code != 0 && stop_requested()) code = 0;
  // After a failed start nothing runs; every other ending stops the engine
  // (again, after "stop": stopping twice is harmless).
  if (code == 0) pipeline.stop(false);
  return code;
}

}  // namespace captions
