/*
 * Turns a run's final captions into SRT and WebVTT text. Finals are stored under a lock as events
 * arrive, and later speaker assignments overwrite the labels of those already stored. A snapshot
 * of them becomes one-part cues, which are filtered, sorted, merged and trimmed before a formatter
 * renders them. The formatters neither sort nor trim, so they rely on cues that have been through
 * that arranging step.
 */
#include "app/subtitle_cues.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace captions {

namespace {

// A cue's text must stay on its line: a blank line would end the cue.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_break = false;
  for (char c : text) {
    const bool line_break = c == '\n' || c == '\r';
    if (!line_break) {
      out += c;
    } else if (!in_break) {
      out += ' ';
    }
    // Remembering the previous character makes a run of breaks count once: "a\r\nb" becomes "a b",
    // not "a  b".
    in_break = line_break;
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// WebVTT cue text is markup: '&' and '<' start entities and tags, and
// "-->" may not appear at all.
std::string vtt_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// For example, 3723004 ms with ',' gives "01:02:03,004". Hours are not wrapped, so from 100 hours
// on that field grows wider.
std::string clock_time(std::int64_t ms, char separator) {
  if (ms < 0) ms = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 "%c%03" PRId64,
                ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, separator, ms % 1000);
  return buf;
}

// The cue's two lines: the texts, then the translations (when any).
std::vector<std::string> cue_lines(const SubtitleCue& cue, bool speakers,
                                   std::string (*escape)(const std::string&)) {
  std::string text;
  std::string translation;
  for (const CuePart& part : cue.parts) {
    std::string piece = one_line(part.text);
    // The label is joined on before escaping, so markup characters in it are escaped along with
    // the text.
    if (speakers && !part.speaker.empty()) piece = one_line(part.speaker) + ": " + piece;
    if (!text.empty()) text += ' ';
    text += escape(piece);
    const std::string translated = one_line(part.translation);
    if (translated.empty()) continue;
    if (!translation.empty()) translation += ' ';
    translation += escape(translated);
  }
  std::vector<std::string> lines{text};
  if (!translation.empty()) lines.push_back(translation);
  return lines;
}

std::string unescaped(const std::string& text) { return text; }

}  // namespace

void SubtitleCollector::add(const CaptionEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto* final_event = event.get_if<FinalEvent>()) {
    Final f{final_event->utterance_id, final_event->start_ms, final_event->end_ms,
            CuePart{final_event->speaker_id, final_event->source_text, final_event->translated_text}};
    // Taken before the push, so it is the position the new final will get. Positions stay valid
    // because finals are only appended, never removed or reordered. If an id repeats, both finals
    // stay and later assignments reach the newer one.
    index_by_id_[f.id] = finals_.size();
    finals_.push_back(std::move(f));
  } else if (const auto* reclustered = event.get_if<SpeakersReclusteredEvent>()) {
    for (const SpeakerAssignment& a : reclustered->assignments) {
      const auto it = index_by_id_.find(a.utterance_id);
      if (it != index_by_id_.end()) finals_[it->second].part.speaker = a.speaker_id;
    }
  }
}

std::vector<SubtitleCue> SubtitleCollector::cues() const {
  std::vector<SubtitleCue> cues;
  {
    // Held only while copying, so sorting does not keep add() waiting.
    std::lock_guard<std::mutex> lock(mutex_);
    cues.reserve(finals_.size());
    for (const Final& f : finals_) cues.push_back(SubtitleCue{f.start_ms, f.end_ms, {f.part}});
  }
  return arrange_cues(std::move(cues));
}

std::vector<SubtitleCue> arrange_cues(std::vector<SubtitleCue> cues) {
  // Runs before sorting and trimming, so a cue without text cannot shorten its neighbour. Text of
  // only spaces or line breaks counts as empty, and its part goes even if it has a translation.
  std::erase_if(cues, [](SubtitleCue& cue) {
    std::erase_if(cue.parts, [](const CuePart& p) { return one_line(p.text).empty(); });
    return cue.parts.empty();
  });
  std::stable_sort(cues.begin(), cues.end(), [](const SubtitleCue& a, const SubtitleCue& b) {
    return a.start_ms < b.start_ms;
  });
  std::vector<SubtitleCue> out;
  out.reserve(cues.size());
  for (SubtitleCue& cue : cues) {
    cue.end_ms = std::max(cue.end_ms, cue.start_ms);
    // Sorting puts equal starts side by side, so checking the last cue is enough. With 1000-3000,
    // 1000-2500 and 2000-4000, the first two merge into 1000-3000, which the third then cuts to
    // 1000-2000.
    if (!out.empty() && out.back().start_ms == cue.start_ms) {
      SubtitleCue& shared = out.back();
      shared.end_ms = std::max(shared.end_ms, cue.end_ms);
      for (CuePart& part : cue.parts) shared.parts.push_back(std::move(part));
      continue;
    }
    // The starts differ here, so the cut never puts an end before its own start.
    if (!out.empty()) out.back().end_ms = std::min(out.back().end_ms, cue.start_ms);
    out.push_back(std::move(cue));
  }
  return out;
}

std::string srt_time(std::int64_t ms) { return clock_time(ms, ','); }
std::string vtt_time(std::int64_t ms) { return clock_time(ms, '.'); }

std::string format_srt(const std::vector<SubtitleCue>& cues, bool speakers) {
  std::string out;
  std::size_t number = 0;
  for (const SubtitleCue& cue : cues) {
    if (number > 0) out += '\n';
    out += std::to_string(++number) + '\n';
    out += srt_time(cue.start_ms) + " --> " + srt_time(cue.end_ms) + '\n';
    for (const std::string& line : cue_lines(cue, speakers, unescaped)) out += line + '\n';
  }
  return out;
}

std::string format_vtt(const std::vector<SubtitleCue>& cues, bool speakers) {
  std::string out = "WEBVTT\n";
  for (const SubtitleCue& cue : cues) {
    // The blank line also separates the header from the first cue.
    out += '\n';
    out += vtt_time(cue.start_ms) + " --> " + vtt_time(cue.end_ms) + '\n';
    for (const std::string& line : cue_lines(cue, speakers, vtt_escaped)) out += line + '\n';
  }
  return out;
}

}  // namespace captions
