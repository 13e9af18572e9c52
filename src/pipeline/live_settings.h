#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"
#include "translation/glossary.h"

namespace captions {

// What the worker reads of the settings at the start of each job.
struct JobSettings {
  std::vector<std::string> hotwords;
  std::vector<GlossaryEntry> glossary;
  std::string target_lang;
};

// The settings the host may change while a run goes on. Written by the
// caller's thread (and `start`), read by intake and the worker. The
// languages, audio source, hotwords and glossary are kept under the part's
// own lock; the draft switches and the language-mode flags are atomics.
class LiveSettings {
 public:
  // A new run takes its languages, audio source, hotwords and glossary from
  // its configuration; the draft switches are kept.
  void adopt(const EngineConfig& config);

  void set_audio_source(std::string source);
  void update_glossary(std::vector<std::string> hotwords, std::vector<GlossaryEntry> glossary);
  // False (nothing changed) for an empty language.
  bool set_target_lang(std::string lang);
  void set_source_lang(std::string lang);

  std::string target_lang() const;
  std::string source_lang() const;
  // Single-track audio is the computer's playback (not a room microphone).
  bool audio_from_system() const;
  JobSettings job_settings() const;

  // The draft switches: plain values, read when used.
  void set_draft_translation_enabled(bool enabled) { draft_translation_enabled_ = enabled; }
  void set_hold_unfinished_at_pause(bool enabled) { hold_unfinished_at_pause_ = enabled; }
  void set_commit_sentence_at_short_pause(bool enabled) { commit_sentence_at_short_pause_ = enabled; }
  void set_clause_break_after_ms(std::int64_t ms) { clause_break_after_ms_ = ms; }
  bool draft_translation_enabled() const { return draft_translation_enabled_; }
  bool hold_unfinished_at_pause() const { return hold_unfinished_at_pause_; }
  bool commit_sentence_at_short_pause() const { return commit_sentence_at_short_pause_; }
  std::int64_t clause_break_after_ms() const { return clause_break_after_ms_; }

  // Drafts are off while the speech is in a language the streaming
  // recogniser does not cover.
  bool source_lang_unsupported() const { return source_lang_unsupported_; }
  // Whether the source language was set since the last call (the worker
  // then forgets its language history and translation context).
  bool take_source_lang_change() { return source_lang_changed_.exchange(false); }
  // The worker's decision on the flag, made from the live source language
  // and the flag as it stands, under the lock that set_source_lang takes:
  // whichever comes later wins, so a decision made from an older setting
  // never lands after a newer one. True when this newly set the flag.
  using LanguageModeDecision = std::function<bool(const std::string& source_lang, bool unsupported)>;
  bool decide_source_lang_unsupported(const LanguageModeDecision& decide);

 private:
  mutable std::mutex mutex_;
  std::string target_lang_;
  std::string source_lang_{kDetectSourceLang};
  std::string audio_source_{kSystemAudioSource};
  std::vector<std::string> hotwords_;
  std::vector<GlossaryEntry> glossary_;

  std::atomic<bool> draft_translation_enabled_{true};
  std::atomic<bool> hold_unfinished_at_pause_{false};
  std::atomic<bool> commit_sentence_at_short_pause_{false};
  std::atomic<std::int64_t> clause_break_after_ms_{kDefaultClauseBreakAfterMs};

  std::atomic<bool> source_lang_unsupported_{false};
  std::atomic<bool> source_lang_changed_{false};
};

}  // namespace captions
