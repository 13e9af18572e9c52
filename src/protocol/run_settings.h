#pragma once

#include <cstdint>
#include <string>

#include "protocol/engine_config.h"

namespace captions {

// How long a draft runs before a clause break (a comma, say) may commit it.
inline constexpr std::int64_t kDefaultClauseBreakAfterMs = 10000;

// Settings from the command line that are not part of EngineConfig. The first
// four are applied through pipeline setters in WAV mode (stdio mode takes
// draft translation from each "start" command and keeps the pipeline's own
// defaults for the other three); the rest concern WAV mode and the models
// check alone.
struct RunSettings {
  bool draft_translation = true;
  bool hold_at_pause = false;
  bool commit_at_short_pause = false;
  std::int64_t clause_break_after_ms = kDefaultClauseBreakAfterMs;
  // Non-empty: run this WAV file instead of the stdio mode.
  std::string wav_path;
  // Check the models folder instead of running.
  bool check_models = false;
  // WAV mode: stop after this many seconds of audio (0: no limit).
  double max_seconds = 0.0;
  // WAV mode: feed the file at real-time pace.
  bool realtime = false;
  // WAV mode: subtitle files of the run's finals (empty: none), with the
  // speaker label at the start of each cue when `cue_speakers`.
  std::string srt_path;
  std::string vtt_path;
  bool cue_speakers = false;
  // WAV mode: how far the run has got, on standard error.
  bool progress = false;
  // WAV mode: captions as text for a person instead of JSON event lines.
  bool text = false;
};

// What a command line or a "start" command asks for: the engine's
// configuration and the settings of the run around it.
struct RunRequest {
  EngineConfig config;
  RunSettings run;
};

}  // namespace captions
