#include "app/stdio_mode.h"

#include <unistd.h>

#include "app/event_output.h"
#include "app/host_commands.h"
#include "app/line_loop.h"
#include "app/line_reader.h"
#include "app/stop_signal.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

int run_stdio_mode(const EngineConfig& defaults) {
  LineReader reader(STDIN_FILENO, stop_requested);
  CaptionsPipeline pipeline;
  HostCommands commands(pipeline, defaults, stdout_event_sink());
  const int code =
      run_line_loop(reader, [&commands](const std::string& line) { return commands.handle_line(line); });
  // After a failed start nothing runs; every other ending stops the engine
  // (again, after "stop": stopping twice is harmless).
  if (code == 0) pipeline.stop(false);
  return code;
}

}  // namespace captions
