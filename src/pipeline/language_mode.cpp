/*
 * Decides whether the spoken language is one the streaming recogniser covers, and keeps a short
 * history of substantial utterances to name a dominant language. A set source language settles the
 * question alone. With detection, the languages of refined utterances move the flag.
 */
#include "pipeline/language_mode.h"

#include <algorithm>

#include "asr/language_id.h"
#include "asr/transcript_checks.h"
#include "protocol/engine_config.h"

namespace captions {

namespace {

constexpr std::size_t kMaxRecentLanguages = 5;

}  // namespace

void LanguageTracker::clear() {
  recent_.clear();
  supported_streak_ = 0;
}

std::string LanguageTracker::dominant() const {
  if (recent_.size() < 2) return {};
  std::string best;
  std::size_t best_count = 0;
  for (const auto& candidate : recent_) {
    const auto count =
        static_cast<std::size_t>(std::count(recent_.begin(), recent_.end(), candidate));
    if (count > best_count) {
      best = candidate;
      best_count = count;
    }
  }
  // Needs two votes and a strict majority: 3 of 5 wins, 2 of 4 does not.
  if (best_count >= 2 && best_count * 2 > recent_.size()) return best;
  return {};
}

bool set_language_uncovered_by_streaming(const std::string& source_lang) {
  return !source_lang.empty() && source_lang != kDetectSourceLang && !is_xasr_supported_language(source_lang);
}

bool LanguageTracker::next_unsupported_flag(const std::string& source_lang, bool unsupported,
                                            const std::string& text, double duration_s,
                                            const std::string& language, bool refined) {
  if (!source_lang.empty() && source_lang != kDetectSourceLang) return !is_xasr_supported_language(source_lang);
  // Without a refined answer that names a language there is no evidence either way, so the flag
  // stays.
  if (!refined || language == "none" || language == "other") return unsupported;
  const bool supported = is_xasr_supported_language(language);
  const bool substantial = supported ? is_substantial_xasr_utterance(text, duration_s, language)
                                     : is_substantial_foreign_utterance(text, duration_s, language);
  if (substantial) {
    recent_.push_back(language);
    while (recent_.size() > kMaxRecentLanguages) recent_.pop_front();
  }
  // One utterance in an uncovered language sets the flag, even a short one that was not added to
  // the history.
  if (!supported) {
    supported_streak_ = 0;
    return true;
  }
  // Two substantial utterances in a covered language switch drafts back on.
  if (unsupported && substantial && supported_streak_++ >= 1) {
    // The condition tests the count before raising it: the first such utterance sees 0, the second
    // sees 1 and arrives here.
    supported_streak_ = 0;
    return false;
  }
  return unsupported;
}

}  // namespace captions
