#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pipeline/caption_event.h"

namespace captions::testing {

// A "final" event with the members the front end's outputs read.
inline CaptionEvent final_event(std::uint64_t id, std::int64_t start_ms, std::int64_t end_ms, std::string text,
                                std::string translation = "", std::string speaker = "") {
  CaptionEvent e;
  e.type = "final";
  e.utterance_id = id;
  e.start_ms = start_ms;
  e.end_ms = end_ms;
  e.source_text = std::move(text);
  e.translated_text = std::move(translation);
  e.speaker_id = std::move(speaker);
  return e;
}

}  // namespace captions::testing
