#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/thread_count.h"
#include "translation/glossary.h"

namespace captions {

class ITranslationBackend;

// The recognition tiers by name.
inline constexpr std::string_view kStandardTier = "standard";
inline constexpr std::string_view kHighTier = "high";

// The audio source of a single track that carries the computer's playback;
// any other names a microphone in the room.
inline constexpr std::string_view kSystemAudioSource = "system";

// The source language that asks for the language to be detected (as an
// empty one does).
inline constexpr std::string_view kDetectSourceLang = "auto";

// The settings of one engine run. A plain value: copies share the
// translation backend object. The defaults here are the defaults of the
// command line and of "start" (protocol/engine_options.cpp names each
// field's option and member).
struct EngineConfig {
  // Exactly "high" selects the high-accuracy tier; anything else is standard.
  std::string tier{kStandardTier};
  // "auto" or empty means detect.
  std::string source_lang{kDetectSourceLang};
  std::string target_lang = "en";
  std::string models_dir;
  std::string llama_bin;
  // May be empty.
  std::string llama_lib_dir;
  // Folder that keeps each model server's output (servers/server_log.h);
  // empty: the output goes nowhere.
  std::string server_log_dir;
  // Executable that model servers are started through as a watchdog; empty
  // starts them directly. The front end sets it to the running executable.
  std::string engine_exe_path;
  std::int32_t threads = kDefaultThreadCount;
  std::int32_t gpu_layers = 0;
  // 0 lets the supervisor pick a free loopback port.
  std::int32_t mt_port = 0;
  std::int32_t asr_high_port = 0;
  bool enable_translation = true;
  bool enable_refinement = true;
  bool enable_diarization = true;
  // 0 means no bound.
  std::uint64_t max_speakers = 0;
  // "system" (the computer's playback) or anything else (a room microphone).
  std::string audio_source{kSystemAudioSource};
  // Supplied by an embedding program; when set, no translation server runs.
  std::shared_ptr<ITranslationBackend> translation_backend;
  std::vector<std::string> hotwords;
  std::vector<GlossaryEntry> glossary;
  // Emit a "dropped" event for each utterance dropped after drafts of it
  // were shown.
  bool report_dropped = false;
};

}  // namespace captions
