#pragma once

#include <cstdint>
#include <string>

#include "pipeline/captions_pipeline.h"

namespace captions {

// Settings from the command line that are not part of EngineConfig. The first
// four are applied through pipeline setters in WAV mode (stdio mode takes
// them from each "start" command or keeps the pipeline's own defaults); the
// last two concern WAV mode alone.
struct RunSettings {
  bool draft_translation = true;
  bool hold_at_pause = false;
  bool commit_at_short_pause = false;
  std::int64_t clause_break_after_ms = kDefaultClauseBreakAfterMs;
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

}  // namespace captions
