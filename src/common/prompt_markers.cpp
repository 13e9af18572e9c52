#include "common/prompt_markers.h"

#include <array>

namespace captions {
namespace {

constexpr std::string_view kBar = "|";
constexpr std::string_view kFullWidthBar = "\xEF\xBD\x9C";  // U+FF5C

// The Qwen tokens shaped like tags, listed one by one so that ordinary angle
// brackets ("vector<int>", "<b>") stay.
constexpr std::array<std::string_view, 7> kTagMarkers = {
    "<asr_text>", "<think>", "</think>", "<tool_call>", "</tool_call>", "<tool_response>",
    "</tool_response>",
};

bool is_marker_name_byte(char c) {
  return std::string_view(" \t\n\v\f\r<>|").find(c) == std::string_view::npos;
}

// The length of "<" bar name bar ">" at `at` (name: one byte or more, no
// white space, angle bracket or bar), or 0.
std::size_t bar_marker_length(std::string_view s, std::size_t at, std::string_view bar) {
  if (s[at] != '<' || s.substr(at + 1, bar.size()) != bar) return 0;
  const std::size_t name_start = at + 1 + bar.size();
  std::size_t end = name_start;
  while (end < s.size() && s.substr(end, bar.size()) != bar && is_marker_name_byte(s[end])) ++end;
  if (end == name_start || s.substr(end, bar.size()) != bar || s.substr(end + bar.size(), 1) != ">") {
    return 0;
  }
  return end + bar.size() + 1 - at;
}

std::size_t marker_length(std::string_view s, std::size_t at) {
  if (s[at] != '<') return 0;
  for (std::string_view bar : {kBar, kFullWidthBar}) {
    if (const std::size_t n = bar_marker_length(s, at, bar)) return n;
  }
  for (std::string_view tag : kTagMarkers) {
    if (s.substr(at, tag.size()) == tag) return tag.size();
  }
  return 0;
}

std::string without_markers(std::string_view s, bool* removed) {
  std::string out;
  out.reserve(s.size());
  *removed = false;
  for (std::size_t at = 0; at < s.size();) {
    if (const std::size_t n = marker_length(s, at)) {
      at += n;
      *removed = true;
    } else {
      out.push_back(s[at++]);
    }
  }
  return out;
}

}  // namespace

std::string strip_prompt_markers(std::string_view text) {
  bool removed = false;
  std::string out = without_markers(text, &removed);
  while (removed) out = without_markers(out, &removed);
  return out;
}

}  // namespace captions
