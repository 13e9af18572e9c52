/*
 * Carries out the host's commands by turning each parsed line into calls on the captions pipeline.
 * run() visits the command's body with this object as the visitor, so the type held there picks
 * the handler, and the handler's verdict tells the line loop whether to read on or leave. The
 * pipeline gets the sink at start, and the status, error and flushed events built here go to that
 * same sink. answer_at_once() goes around run() and may be called on the reading thread while a
 * start or flush is still busy in run().
 */
#include "app/host_commands.h"

#include <variant>

#include "common/error_codes.h"
#include "protocol/caption_event.h"
#include "protocol/audio_payload.h"

namespace captions {

namespace {

// The start of `name`, at most `max_chars` characters, marked with an
// ellipsis when cut. A character is a lead byte and the continuation bytes
// after it (at most three), so a valid UTF-8 sequence is never split and a
// run of stray continuation bytes cannot stretch one character without end.
std::string shown_command_name(std::string_view name, std::size_t max_chars = kShownCommandNameChars) {
  // With max_chars 2, the bytes 61 C3 B1 62 move `at` from 0 to 1 to 3; one byte is left, so the
  // first three are returned with the ellipsis. Without the 62 the loop ends first and the name
  // comes back whole.
  std::size_t at = 0;
  for (std::size_t chars = 0; at < name.size(); ++chars) {
    if (chars == max_chars) return std::string(name.substr(0, at)) + "\u2026";
    // The first byte is taken whatever it is, so the loop always advances; ten stray continuation
    // bytes count as three characters (4 + 4 + 2).
    std::size_t end = at + 1;
    while (end < name.size() && end - at < 4 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    at = end;
  }
  return std::string(name);
}

}  // namespace

// The pipeline is held by reference and must outlive this object.
HostCommands::HostCommands(CaptionsPipeline& pipeline, EngineConfig defaults, CaptionEventSink sink)
    : pipeline_(pipeline), defaults_(std::move(defaults)), sink_(std::move(sink)) {}

LineVerdict HostCommands::handle_line(const std::string& line) { return run(parse_host_command(line)); }

LineVerdict HostCommands::run(const HostCommand& command) { return std::visit(*this, command.body); }

void HostCommands::answer_at_once(const HostCommand& command) {
  if (command_role(command) == CommandRole::kAnswerAtOnce) write_status();
}

LineVerdict HostCommands::operator()(const MalformedLine& line) {
  write_error(error_code::kBadJson, line.parse_error);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const UnknownCommand& command) {
  write_error(error_code::kUnknownCmd, "unknown command: " + shown_command_name(command.name));
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const StartCommand& command) {
  pipeline_.set_draft_translation_enabled(command.draft_translation);
  return pipeline_.start(start_config(command, defaults_), sink_) ? LineVerdict::kContinue
                                                                   : LineVerdict::kStartFailed;
}

LineVerdict HostCommands::operator()(const AudioCommand& command) {
  // The decoded samples live in this local, so the pointers passed on are good only until the
  // handler returns.
  const AudioPayload audio = decode_audio_payload(command);
  switch (audio.tracks) {
    case AudioPayload::Tracks::dual:
      // One length serves both tracks: mic must hold at least as many elements as primary.
      pipeline_.push_dual_pcm16(audio.primary.data(), audio.mic.data(), audio.primary.size());
      break;
    case AudioPayload::Tracks::single:
      pipeline_.push_pcm16(audio.primary.data(), audio.primary.size());
      break;
    case AudioPayload::Tracks::none:
      break;
  }
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const SetAudioSourceCommand& command) {
  pipeline_.set_audio_source(command.audio_source);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const SetMaxSpeakersCommand& command) {
  pipeline_.set_max_speakers(command.max_speakers);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const ReclusterSpeakersCommand& command) {
  pipeline_.recluster_speakers(command.max_speakers);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const UpdateGlossaryCommand& command) {
  pipeline_.update_glossary(command.hotwords, command.glossary);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const SetTargetLangCommand& command) {
  // An empty language is skipped without an error event, and the one in force stays.
  if (!command.target_lang.empty()) pipeline_.set_target_lang(command.target_lang);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const SetSourceLangCommand& command) {
  if (!command.source_lang.empty()) pipeline_.set_source_lang(command.source_lang);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const SetDraftTranslationCommand& command) {
  pipeline_.set_draft_translation_enabled(command.enabled);
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const StatusCommand&) {
  write_status();
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const FlushCommand&) {
  flush();
  return LineVerdict::kContinue;
}

LineVerdict HostCommands::operator()(const StopCommand& command) {
  // Flushing comes first so that queued speech is finished before the pipeline stops; a flush cut
  // short still goes on to the stop.
  if (command.flush) flush();
  pipeline_.stop(false);
  return LineVerdict::kStop;
}

void HostCommands::flush() {
  // Not reported when a stop signal cut the flush short.
  if (!pipeline_.flush()) return;
  if (sink_) sink_(FlushedEvent{.ts_ms = wall_clock_ms()});
}

// Reached from the reading thread as well as from run(), so the sink can be entered here while the
// other thread is also writing an event.
void HostCommands::write_status() {
  if (sink_) sink_(StatusEvent{.status = pipeline_.status(), .ts_ms = wall_clock_ms()});
}

void HostCommands::write_error(const std::string& code, const std::string& message) {
  // Written directly, not through the pipeline: these carry tsMs 0.
  if (sink_) sink_(ErrorEvent{.code = code, .message = message});
}

}  // namespace captions
