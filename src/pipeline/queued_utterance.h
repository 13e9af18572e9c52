#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace captions {

// One committed utterance waiting for the worker. Times are stream
// milliseconds except `committed_ts_ms` (wall clock, Unix epoch).
struct QueuedUtterance {
  std::uint64_t id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t speech_end_ms = 0;  // 0 when speech was still going on
  std::int64_t committed_ts_ms = 0;
  std::vector<float> samples;          // 16 kHz mono; empty for text-only
  std::vector<float> speaker_samples;  // embedding audio when it differs from samples
  // The model's embedding of the speaker audio, when the speaker-turn pass
  // already computed it; empty otherwise.
  std::vector<float> speaker_embedding;
  std::string speaker_channel;         // "room", "remote", "me" or empty
  std::string text;                    // transcript known at commit time
  std::string source_lang_hint;        // language given with an external transcript
  bool text_only = false;
  bool external = false;
  bool turns_checked = false;
  // Id under which drafts of this utterance were shown; 0 when none were.
  std::uint64_t draft_id = 0;
};

// The single slot of a draft waiting for draft translation.
struct PendingDraft {
  std::uint64_t id = 0;
  std::string text;
  std::string known_lang;
  bool lang_known = false;
  bool occupied = false;
};

}  // namespace captions
