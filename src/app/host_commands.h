#pragma once

#include <cstddef>
#include <string>

#include "app/line_loop.h"
#include "common/json.h"
#include "pipeline/captions_pipeline.h"
#include "pipeline/engine_config.h"

namespace captions {

// The configuration a "start" command asks for: `defaults` with every field
// the command can set overwritten from its members (or their defaults).
EngineConfig read_start_config(const JsonObject& command, const EngineConfig& defaults);

// How much of an unknown command's name its error repeats, in characters.
inline constexpr std::size_t kShownCommandNameChars = 200;

// The host command protocol of the stdio mode: one JSON object per line,
// mapped onto the pipeline's operations. Commands are never acknowledged;
// only lines that cannot be used are answered, with an "error" event.
class HostCommands : public CommandRunner {
 public:
  // `defaults` is the base of every "start"; `sink` receives the pipeline's
  // events and the protocol's own error events.
  HostCommands(CaptionsPipeline& pipeline, EngineConfig defaults, CaptionEventSink sink);

  // Handles one non-empty input line. kStop after "stop" (the pipeline has
  // been stopped, after a flush when it carries "flush":true), kStartFailed
  // after a "start" that failed, else kContinue.
  LineVerdict handle_line(const std::string& line);
  // The same for a line already parsed.
  LineVerdict run(const HostCommand& command) override;
  // "status", from any thread: the pipeline answers it while it starts or
  // flushes on another.
  void answer_at_once(const HostCommand& command) override;

 private:
  LineVerdict handle_command(const JsonObject& command);
  bool start(const JsonObject& command);
  void push_audio(const JsonObject& command);
  // Finishes the open speech and everything queued, then writes "flushed".
  void flush();
  // Answers "status" with a snapshot of the pipeline.
  void write_status();
  void write_error(const std::string& code, const std::string& message);

  CaptionsPipeline& pipeline_;
  const EngineConfig defaults_;
  const CaptionEventSink sink_;
};

}  // namespace captions
