#include "app/text_captions.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "app/event_output.h"
#include "common/script_classes.h"
#include "common/utf8.h"
#include "platform/terminal.h"

namespace captions {

namespace {

// Back to the start of the line, and the rest of the line erased.
constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kEraseToEnd = "\x1b[K";
constexpr int kAssumedColumns = 80;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026, one column

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

int column_width(char32_t cp) {
  const bool wide = is_cjk_family(cp) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF01 && cp <= 0xFF60);
  return wide ? 2 : 1;
}

// "[00:01.0 - 00:03.6] ", the start of a final's line.
std::string time_span(const FinalEvent& e) {
  return "[" + caption_clock(e.start_ms) + " - " + caption_clock(e.end_ms) + "] ";
}

}  // namespace

std::string caption_clock(std::int64_t ms) {
  const std::int64_t tenths = ms > 0 ? ms / 100 : 0;
  const std::int64_t seconds = tenths / 10;
  const std::int64_t hours = seconds / 3600;
  char buf[48];
  if (hours > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%lld", static_cast<long long>(hours),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                  static_cast<long long>(tenths % 10));
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(tenths % 10));
  }
  return buf;
}

std::string printable_text(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  const auto points = utf8_code_points(valid);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [cp, at] = points[i];
    const std::size_t end = i + 1 < points.size() ? points[i + 1].second : valid.size();
    if (is_control(cp)) {
      out.push_back(' ');
    } else {
      out.append(valid, at, end - at);
    }
  }
  return out;
}

std::string fit_to_columns(std::string_view text, int columns) {
  // One column stays free: a line filled to the last column wraps on some
  // terminals, and a wrapped line can no longer be redrawn in place.
  const int room = (columns > 0 ? columns : kAssumedColumns) - 1;
  if (room < 1) return std::string();
  const auto points = utf8_code_points(text);
  int width = 0;
  for (const auto& p : points) width += column_width(p.first);
  if (width <= room) return std::string(text);
  // The newest words are at the end: keep those, behind an ellipsis.
  int kept = 1;  // the ellipsis
  std::size_t from = text.size();
  for (std::size_t i = points.size(); i-- > 0;) {
    const int w = column_width(points[i].first);
    if (kept + w > room) break;
    kept += w;
    from = points[i].second;
  }
  return std::string(kEllipsis) + std::string(text.substr(from));
}

std::string final_caption_text(const FinalEvent& e) {
  const std::string span = time_span(e);
  std::string line = span;
  if (!e.speaker_id.empty()) line += printable_text(e.speaker_id) + ": ";
  line += printable_text(e.source_text) + "\n";
  if (!e.translated_text.empty()) {
    line += std::string(span.size(), ' ') + printable_text(e.translated_text) + "\n";
  }
  return line;
}

std::string error_caption_text(const ErrorEvent& e) {
  return "tallowin: " + printable_text(e.code) + ": " + printable_text(e.message) + "\n";
}

TextCaptions::TextCaptions(TextOutput output) : output_(std::move(output)) {}

void TextCaptions::show(const CaptionEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto* final_event = event.get_if<FinalEvent>()) {
    show_final_locked(*final_event);
  } else if (const auto* draft = event.get_if<DraftEvent>()) {
    draft_id_ = draft->utterance_id;
    draft_text_ = printable_text(draft->source_text);
    draw_draft_locked();
  } else if (const auto* error = event.get_if<ErrorEvent>()) {
    // Standard error is often the same terminal: the draft line goes first,
    // so the message starts on a line of its own.
    clear_draft_locked();
    output_.err(error_caption_text(*error));
    draw_draft_locked();
  }
}

void TextCaptions::show_final_locked(const FinalEvent& event) {
  clear_draft_locked();
  output_.out(final_caption_text(event));
  // A draft of a later utterance (the worker trails the speech) stays; the
  // draft of this one is done.
  if (draft_id_ > event.utterance_id) {
    draw_draft_locked();
  } else {
    draft_text_.clear();
  }
}

void TextCaptions::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_draft_locked();
  draft_text_.clear();
}

void TextCaptions::draw_draft_locked() {
  if (!output_.terminal) return;
  if (draft_text_.empty()) {
    clear_draft_locked();
    return;
  }
  const int columns = output_.columns ? output_.columns() : 0;
  std::string line(kLineStart);
  line += fit_to_columns(draft_text_, columns);
  line += kEraseToEnd;
  output_.out(line);
  draft_shown_ = true;
}

void TextCaptions::clear_draft_locked() {
  if (!draft_shown_) return;
  output_.out(std::string(kLineStart) + std::string(kEraseToEnd));
  draft_shown_ = false;
}

std::shared_ptr<TextCaptions> stdout_text_captions() {
  TextOutput output;
  output.out = [](std::string_view text) { stdout_output().write(text); };
  output.err = [](std::string_view text) { stderr_output().write(text); };
  output.terminal = is_terminal(STDOUT_FILENO);
  output.columns = [] { return terminal_columns(STDOUT_FILENO); };
  return std::make_shared<TextCaptions>(std::move(output));
}

CaptionEventSink text_caption_sink(std::shared_ptr<TextCaptions> captions) {
  return [captions = std::move(captions)](const CaptionEvent& event) { captions->show(event); };
}

}  // namespace captions
