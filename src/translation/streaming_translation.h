#pragma once

#include <functional>
#include <string>
#include <vector>

#include "translation/context_window.h"
#include "translation/glossary.h"
#include "translation/translation_backend.h"

namespace captions {

struct StreamingTranslationResult {
  bool ok = false;
  bool cancelled = false;
  std::string text;             // trimmed; set only when ok
  std::string prompt;           // the user prompt sent, in every case
  double first_token_ms = 0.0;  // the backend's value, in every case
  std::string error;            // the backend's error when neither ok nor cancelled
};

// Translates one sentence through `backend`: picks the glossary pairs that
// apply, builds the prompt, prepends the window's turns when they are in the
// target language, takes a turn on the process-wide GPU gate (waiting at
// most 7 s) and streams the answer.
//  - final mode (`draft` false): `on_progress` gets the trimmed translation
//    so far, at most once per 120 ms;
//  - draft mode: the finished translation replaces `*previous` and is passed
//    to `on_merged` when it differs.
// The turn on the gate is released on every way out, exceptions included
// (an exception from the backend propagates).
StreamingTranslationResult run_streaming_translation(
    ITranslationBackend& backend, const std::string& text, const std::string& target_lang,
    const std::vector<GlossaryEntry>& glossary, const TranslationContextWindow& window, bool draft,
    std::string* previous, const std::function<void(const std::string&)>& on_merged,
    const std::function<bool()>& cancelled, const std::function<void(const std::string&)>& on_progress);

// Merges a new draft translation into the previous one (both trimmed): an
// empty new text keeps the previous one; with `replace` (or no previous
// text, or an extension of it) the new one wins; otherwise the one with more
// code points wins, the new one on a tie.
std::string merge_streaming_translation(const std::string& previous, const std::string& next,
                                        bool replace);

}  // namespace captions
