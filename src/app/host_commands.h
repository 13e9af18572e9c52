#pragma once

#include <cstddef>
#include <string>

#include "app/line_loop.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"
#include "protocol/host_command.h"

namespace captions {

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

  // One handler per command.
  LineVerdict operator()(const MalformedLine& line);
  LineVerdict operator()(const UnknownCommand& command);
  LineVerdict operator()(const StartCommand& command);
  LineVerdict operator()(const AudioCommand& command);
  LineVerdict operator()(const SetAudioSourceCommand& command);
  LineVerdict operator()(const SetMaxSpeakersCommand& command);
  LineVerdict operator()(const ReclusterSpeakersCommand& command);
  LineVerdict operator()(const UpdateGlossaryCommand& command);
  LineVerdict operator()(const SetTargetLangCommand& command);
  LineVerdict operator()(const SetSourceLangCommand& command);
  LineVerdict operator()(const SetDraftTranslationCommand& command);
  LineVerdict operator()(const StatusCommand& command);
  LineVerdict operator()(const FlushCommand& command);
  LineVerdict operator()(const StopCommand& command);

 private:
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
