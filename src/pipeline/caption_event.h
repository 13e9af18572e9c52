#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/pipeline_status.h"

namespace captions {

// The new speaker label of an earlier utterance after re-clustering.
struct SpeakerAssignment {
  std::uint64_t utterance_id = 0;
  std::string speaker_id;
};

// Every event the engine tells the host. Producers fill only the fields their
// type writes; `to_json_line` picks the members by `type`.
struct CaptionEvent {
  std::string type;
  std::uint64_t utterance_id = 0;
  std::string source_text;
  // Complete translation so far ("text" in a translation_delta).
  std::string translated_text;
  // Piece of translation added since the previous translation_delta.
  std::string delta;
  std::string source_lang;
  std::string target_lang;
  std::string speaker_id;
  std::string speaker_channel;
  std::vector<SpeakerAssignment> assignments;
  bool refined = false;
  bool guard_fallback = false;
  bool same_language_skipped = false;
  // Stream times of the audio, milliseconds.
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t speech_end_ms = 0;
  // Wall-clock milliseconds since the Unix epoch.
  std::int64_t committed_ts_ms = 0;
  std::int64_t ts_ms = 0;
  double asr_rtf = 0.0;
  double mt_ttft_ms = 0.0;
  double mt_total_ms = 0.0;
  std::int32_t queue_depth = 0;
  bool refine_skipped = false;
  std::string code;
  std::string message;
  // Why the worker dropped an utterance ("dropped").
  std::string reason;
  // The engine's state ("status").
  PipelineStatus status;

  // The event as one line of compact JSON (keys sorted), without a line
  // terminator.
  std::string to_json_line() const;
};

// The clock of `ts_ms` and `committed_ts_ms`: milliseconds since the Unix
// epoch.
std::int64_t wall_clock_ms();

}  // namespace captions
