/*
 * Turns parsed host commands into pipeline calls and reports status, finished flushes and unusable
 * lines as events through the sink. A command goes through run(), which turns away anything but a
 * JSON object, then handle_command(), which picks a branch by "cmd" and returns the verdict that
 * continues or ends the loop. answer_at_once() skips that path and may be called while run() is
 * busy on another thread, so the pipeline's status() and the sink can be in use from two threads
 * at once.
 */
#include "app/host_commands.h"

#include <optional>

#include "app/audio_payload.h"
#include "app/command_members.h"
#include "app/host_command.h"
#include "common/error_codes.h"
#include "pipeline/caption_event.h"

namespace captions {

namespace {

// The start of `name`, at most `max_chars` characters, marked with an
// ellipsis when cut. A character is a lead byte and the continuation bytes
// after it (at most three), so a valid UTF-8 sequence is never split and a
// run of stray continuation bytes cannot stretch one character without end.
std::string shown_command_name(std::string_view name, std::size_t max_chars = kShownCommandNameChars) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < name.size(); ++chars) {
    // Reached only while bytes remain, so a name of exactly max_chars characters comes back whole
    // and unmarked. With max_chars 1, "éa" steps over the two bytes of "é", finds "a" still left
    // and returns "é…".
    if (chars == max_chars) return std::string(name.substr(0, at)) + "\u2026";
    std::size_t end = at + 1;
    while (end < name.size() && end - at < 4 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
    at = end;
  }
  return std::string(name);
}

}  // namespace

EngineConfig read_start_config(const JsonObject& command, const EngineConfig& defaults) {
  // A member that is missing or of the wrong kind takes the configuration's
  // own default.
  const EngineConfig fresh;
  // Only fields not assigned below keep their value from `defaults`. A command without "threads"
  // gets fresh.threads, even when defaults.threads differs.
  EngineConfig config = defaults;
  config.tier = member_string(command, "tier", fresh.tier);
  config.source_lang = member_string(command, "sourceLang", fresh.source_lang);
  config.target_lang = member_string(command, "targetLang", fresh.target_lang);
  config.models_dir = member_string(command, "modelsDir", fresh.models_dir);
  config.llama_bin = member_string(command, "llamaBin", fresh.llama_bin);
  config.llama_lib_dir = member_string(command, "llamaLibDir", fresh.llama_lib_dir);
  config.server_log_dir = member_string(command, "serverLogDir", fresh.server_log_dir);
  config.threads = member_int32(command, "threads", fresh.threads);
  config.gpu_layers = member_int32(command, "gpuLayers", fresh.gpu_layers);
  config.mt_port = member_int32(command, "mtPort", fresh.mt_port);
  config.asr_high_port = member_int32(command, "asrHighPort", fresh.asr_high_port);
  config.enable_translation = member_bool(command, "enableTranslation", fresh.enable_translation);
  config.enable_refinement = member_bool(command, "enableRefinement", fresh.enable_refinement);
  config.enable_diarization = member_bool(command, "enableDiarization", fresh.enable_diarization);
  config.max_speakers = member_count(command, "maxSpeakers");
  config.audio_source = member_string(command, "audioSource", fresh.audio_source);
  config.hotwords = member_hotwords(command);
  config.glossary = member_glossary(command);
  config.report_dropped = member_bool(command, "reportDropped", fresh.report_dropped);
  return config;
}

// The pipeline is held by reference and must outlive this object.
HostCommands::HostCommands(CaptionsPipeline& pipeline, EngineConfig defaults, CaptionEventSink sink)
    : pipeline_(pipeline), defaults_(std::move(defaults)), sink_(std::move(sink)) {}

LineVerdict HostCommands::handle_line(const std::string& line) { return run(parse_host_command(line)); }

LineVerdict HostCommands::run(const HostCommand& command) {
  if (!command.value) {
    write_error(error_code::kBadJson, command.parse_error);
    return LineVerdict::kContinue;
  }
  const auto* object = command.value->get_if<JsonObject>();
  // Valid JSON of another kind, such as 42 or [1], gets the same code with an empty message, since
  // parsing left no error to quote.
  if (object == nullptr) {
    write_error(error_code::kBadJson, "");
    return LineVerdict::kContinue;
  }
  return handle_command(*object);
}

void HostCommands::answer_at_once(const HostCommand& command) {
  // The role is checked again here, so any other command passed in does nothing.
  if (command_role(command) == CommandRole::kAnswerAtOnce) write_status();
}

LineVerdict HostCommands::handle_command(const JsonObject& command) {
  const std::string_view cmd = member_string_view(command, "cmd");
  if (cmd == "start") {
    // A failed start is the one outcome that yields kStartFailed; the other branches, apart from
    // "stop", end in kContinue.
    return start(command) ? LineVerdict::kContinue : LineVerdict::kStartFailed;
  } else if (cmd == "audio") {
    push_audio(command);
  } else if (cmd == "set_audio_source") {
    pipeline_.set_audio_source(member_string(command, "audioSource", "system"));
  } else if (cmd == "set_max_speakers") {
    pipeline_.set_max_speakers(member_count(command, "maxSpeakers"));
  } else if (cmd == "recluster_speakers") {
    pipeline_.recluster_speakers(member_count(command, "maxSpeakers"));
  } else if (cmd == "update_glossary") {
    pipeline_.update_glossary(member_hotwords(command), member_glossary(command));
  } else if (cmd == "set_target_lang") {
    std::string lang = member_string(command, "targetLang", "");
    // A missing or empty language is ignored without an error, and the pipeline is not called.
    if (!lang.empty()) pipeline_.set_target_lang(std::move(lang));
  } else if (cmd == "set_source_lang") {
    std::string lang = member_string(command, "sourceLang", "");
    if (!lang.empty()) pipeline_.set_source_lang(std::move(lang));
  } else if (cmd == "set_draft_translation") {
    pipeline_.set_draft_translation_enabled(member_bool(command, "enabled", true));
  } else if (cmd == "flush") {
    flush();
  } else if (cmd == "status") {
    write_status();
  } else if (cmd == "stop") {
    // The flush has to come before the stop, so that open speech and queued work are finished
    // while the pipeline still runs. A flush that is cut short does not prevent the stop.
    if (member_bool(command, "flush", false)) flush();
    pipeline_.stop(false);
    return LineVerdict::kStop;
  } else {
    // An unknown command costs only this error event; the session goes on.
    write_error(error_code::kUnknownCmd, "unknown command: " + shown_command_name(cmd));
  }
  return LineVerdict::kContinue;
}

bool HostCommands::start(const JsonObject& command) {
  const EngineConfig config = read_start_config(command, defaults_);
  // Set before start() so that the choice is already made when the pipeline comes up. It is
  // applied even if the start then fails.
  pipeline_.set_draft_translation_enabled(member_bool(command, "enableDraftTranslation", true));
  return pipeline_.start(config, sink_);
}

void HostCommands::push_audio(const JsonObject& command) {
  const AudioPayload audio = decode_audio_payload(command);
  switch (audio.tracks) {
    case AudioPayload::Tracks::dual:
      // One length, taken from the primary track, covers both, so mic must hold at least as many
      // samples.
      pipeline_.push_dual_pcm16(audio.primary.data(), audio.mic.data(), audio.primary.size());
      break;
    case AudioPayload::Tracks::single:
      pipeline_.push_pcm16(audio.primary.data(), audio.primary.size());
      break;
    // A payload without a usable track is skipped silently: no push and no error event.
    case AudioPayload::Tracks::none:
      break;
  }
}

void HostCommands::flush() {
  // Not reported when a stop signal cut the flush short.
  if (!pipeline_.flush()) return;
  CaptionEvent event;
  event.type = "flushed";
  event.ts_ms = wall_clock_ms();
  if (sink_) sink_(event);
}

void HostCommands::write_status() {
  CaptionEvent event;
  event.type = "status";
  event.status = pipeline_.status();
  event.ts_ms = wall_clock_ms();
  if (sink_) sink_(event);
}

void HostCommands::write_error(const std::string& code, const std::string& message) {
  // Written directly, not through the pipeline: these carry tsMs 0.
  CaptionEvent event;
  event.type = "error";
  event.code = code;
  event.message = message;
  if (sink_) sink_(event);
}

}  // namespace captions
