#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// Where "--text" writes, and what it knows of the screen.
struct TextOutput {
  using Writer = std::function<void(std::string_view)>;
  // Captions (standard output) and errors (standard error).
  Writer out;
  Writer err;
  // `out` is a terminal: the current draft is shown on one line that is
  // redrawn in place. Never on a pipe or a file, which get finals only.
  bool terminal = false;
  // The terminal's width in columns (0: unknown); asked at every redraw, so
  // a resized window is followed.
  std::function<int()> columns;
};

// "--text" of WAV mode: the run's captions as lines a person reads instead
// of JSON events. Each final becomes one line (time span, speaker, text) and
// its translation, when there is one, a second line. On a terminal the
// current draft is redrawn on the line below them. Errors go to `err` as one
// line each. Every other event shows nothing.
class TextCaptions {
 public:
  explicit TextCaptions(TextOutput output);

  // Shows one event. Safe to call from several threads.
  void show(const CaptionEvent& event);
  // Takes a draft still on the screen away (the run has ended).
  void finish();

 private:
  void show_final_locked(const FinalEvent& event);
  void draw_draft_locked();
  void clear_draft_locked();

  std::mutex mutex_;
  TextOutput output_;
  // The latest draft and whether it is on the screen.
  std::uint64_t draft_id_ = 0;
  std::string draft_text_;
  bool draft_shown_ = false;
};

// Text captions on standard output, errors on standard error.
std::shared_ptr<TextCaptions> stdout_text_captions();

// An event sink that shows every event on `captions`.
CaptionEventSink text_caption_sink(std::shared_ptr<TextCaptions> captions);

// "[00:01.0 - 00:03.6] spk_1: hello world" and a line feed; then, when the
// final has a translation, that on a line of its own under the text.
std::string final_caption_text(const FinalEvent& final_event);

// "tallowin: CODE: message" and a line feed.
std::string error_caption_text(const ErrorEvent& error_event);

// Stream milliseconds as "mm:ss.t" ("h:mm:ss.t" from an hour on), in
// tenths of a second rounded down.
std::string caption_clock(std::int64_t ms);

// `text` as valid UTF-8 with every control character (C0, DEL, C1) turned
// into a space, so text from a model or a host cannot move the cursor or
// send the terminal escape sequences.
std::string printable_text(std::string_view text);

// The end of `text` that fits in a line of `columns` (0: 80) without
// wrapping, behind an ellipsis when it had to be cut. Han, kana, Hangul and
// full-width forms take two columns.
std::string fit_to_columns(std::string_view text, int columns);

}  // namespace captions
