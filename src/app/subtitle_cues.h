#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/caption_event.h"

namespace captions {

// What one final contributes to a subtitle cue.
struct CuePart {
  std::string speaker;
  std::string text;
  std::string translation;
};

// One subtitle cue, stream milliseconds. Usually one part; finals that
// start at the same moment share a cue, since none may overlap the next.
struct SubtitleCue {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::vector<CuePart> parts;
};

// Collects the finals of a run, with the speaker labels that later
// re-clustering gives them. Fed from the event sink (any thread).
class SubtitleCollector {
 public:
  void add(const CaptionEvent& event);
  // The cues in time order, none overlapping the next.
  std::vector<SubtitleCue> cues() const;

 private:
  struct Final {
    std::uint64_t id = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    CuePart part;
  };
  mutable std::mutex mutex_;
  std::vector<Final> finals_;
  std::map<std::uint64_t, std::size_t> index_by_id_;
};

// One cue per final in time order (stable for equal starts); a cue that
// would run into the next ends where the next begins, and finals with the
// same start share a cue. Cues without text are left out.
std::vector<SubtitleCue> arrange_cues(std::vector<SubtitleCue> cues);

// "00:01:02,003" and "00:01:02.003"; negative times count as 0.
std::string srt_time(std::int64_t ms);
std::string vtt_time(std::int64_t ms);

// The whole file: the source text as the first line of a cue, the
// translation (when there is one) as the second; with `speakers`, each text
// begins with "<label>: ". An empty cue list gives an empty SRT file and a
// WebVTT file with only its header.
std::string format_srt(const std::vector<SubtitleCue>& cues, bool speakers);
std::string format_vtt(const std::vector<SubtitleCue>& cues, bool speakers);

}  // namespace captions
