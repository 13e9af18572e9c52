#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "protocol/caption_event.h"

namespace captions::testing {

// A "final" event with the members the front end's outputs read.
inline FinalEvent final_event(std::uint64_t id, std::int64_t start_ms, std::int64_t end_ms, std::string text,
                              std::string translation = "", std::string speaker = "") {
  return FinalEvent{.utterance_id = id,
                    .source_text = std::move(text),
                    .translated_text = std::move(translation),
                    .speaker_id = std::move(speaker),
                    .start_ms = start_ms,
                    .end_ms = end_ms};
}

}  // namespace captions::testing
