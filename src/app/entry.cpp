#include "app/entry.h"

#include <unistd.h>

#include <iostream>

#include "app/check_models.h"
#include "protocol/command_line.h"
#include "app/stdio_mode.h"
#include "app/stop_signal.h"
#include "app/terminal_notes.h"
#include "app/version_text.h"
#include "app/wav_mode.h"
#include "asr_runtime/asr_runtime.h"
#include "platform/executable_path.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "servers/child_supervisor_mode.h"

namespace captions {

namespace {

// Exit code for a command line that cannot be run.
constexpr int kBadCommandLine = 2;

}  // namespace

int run_engine(int argc, char** argv) {
  // The watchdog form is decided before anything else touches the process.
  if (const int code = run_child_supervisor_mode(argc, argv); code >= 0) return code;

  ignore_sigpipe();
  // Before any thread exists, so that every thread inherits the blocked
  // stop signals and only the waits that watch for them see them.
  watch_stop_signals();
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);

  EngineConfig defaults;
  defaults.engine_exe_path = current_executable_path();
  const CommandLine cl = parse_command_line(argc, argv, defaults);
  if (cl.help) {
    std::cerr << usage_text() << std::flush;
    return 0;
  }
  if (cl.version) {
    std::cout << version_text(loaded_sherpa_onnx_version()) << std::flush;
    return 0;
  }
  if (!cl.error.empty()) {
    std::cerr << cl.error << '\n' << std::flush;
    return kBadCommandLine;
  }
  if (cl.run.check_models || !cl.run.wav_path.empty()) {
    // These modes are run by people and scripts, never by a host: a
    // mistyped option is worth a word.
    std::cerr << unknown_arguments_note(cl.unknown) << std::flush;
    if (cl.run.check_models) return run_check_models(cl.config);
    return run_wav_mode(cl.config, cl.run);
  }
  // A host talks through a pipe and sees nothing of this; a person who
  // started the engine at a terminal would otherwise face silence.
  if (is_terminal(STDIN_FILENO)) {
    std::cerr << unknown_arguments_note(cl.unknown) << host_mode_hint() << std::flush;
  }
  return run_stdio_mode(cl.config);
}

}  // namespace captions
