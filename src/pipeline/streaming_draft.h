#pragma once

#include <cstdint>
#include <string>

namespace captions {

// What audio intake keeps between blocks about the streaming recogniser's
// text and the draft cut from it. Intake thread (and stop, after intake has
// ended); a new run starts from a default-constructed record.
struct StreamingDraftState {
  std::string committed_prefix;  // recogniser text already committed
  std::string last_streaming_text;
  bool reset_streaming_text = false;  // forget the text at the next block

  std::string active;  // the draft in progress
  std::string last_emitted;
  std::string last_translated;
  std::int64_t last_emit_ms = 0;         // wall clock
  std::int64_t last_translation_ms = 0;  // wall clock
  std::int64_t start_ms = 0;             // stream

  std::string held;  // carried over a pause or an endpoint
  std::int64_t held_since_ms = 0;

  // The draft in progress was committed or dropped: the next one starts
  // over (the held text and the recogniser text are handled apart).
  void reset_progress() {
    active.clear();
    last_emitted.clear();
    last_translated.clear();
    last_translation_ms = 0;
    start_ms = 0;
  }
};

}  // namespace captions
