/*
 * Keeps the settings that can change while a run goes on and hands them out as copies. The strings
 * and lists share one mutex, and the language-mode flags are atomics that can be read without it.
 * A new source language and the worker's own decision on the unsupported flag both go through that
 * mutex, which puts them in order.
 */
#include "pipeline/live_settings.h"

#include <utility>

#include "asr/hotwords.h"
#include "pipeline/language_mode.h"

namespace captions {

void LiveSettings::adopt(const EngineConfig& config) {
  const std::string configured_source = config.source_lang.empty() ? std::string(kDetectSourceLang) : config.source_lang;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_lang_ = config.target_lang;
    source_lang_ = configured_source;
    audio_source_ = config.audio_source.empty() ? std::string(kSystemAudioSource) : config.audio_source;
    hotwords_ = limit_hotwords(config.hotwords);
    glossary_ = config.glossary;
  }
  source_lang_unsupported_ = set_language_uncovered_by_streaming(configured_source);
  // A change left untaken by an earlier run must not count as one in this run.
  source_lang_changed_ = false;
}

void LiveSettings::set_audio_source(std::string source) {
  if (source.empty()) source = kSystemAudioSource;
  std::lock_guard<std::mutex> lock(mutex_);
  audio_source_ = std::move(source);
}

void LiveSettings::update_glossary(std::vector<std::string> hotwords,
                                   std::vector<GlossaryEntry> glossary) {
  std::lock_guard<std::mutex> lock(mutex_);
  hotwords_ = limit_hotwords(std::move(hotwords));
  glossary_ = std::move(glossary);
}

bool LiveSettings::set_target_lang(std::string lang) {
  if (lang.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  target_lang_ = std::move(lang);
  return true;
}

void LiveSettings::set_source_lang(std::string lang) {
  if (lang.empty()) lang = kDetectSourceLang;
  const bool unsupported = set_language_uncovered_by_streaming(lang);
  std::lock_guard<std::mutex> lock(mutex_);
  source_lang_ = std::move(lang);
  // Stored in the same locked section as the language, so a decision never sees the new language
  // with the old flag.
  source_lang_unsupported_ = unsupported;
  source_lang_changed_ = true;
}

std::string LiveSettings::target_lang() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_lang_;
}

std::string LiveSettings::source_lang() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_lang_;
}

bool LiveSettings::audio_from_system() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_source_ == kSystemAudioSource;
}

JobSettings LiveSettings::job_settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return JobSettings{hotwords_, glossary_, target_lang_};
}

bool LiveSettings::decide_source_lang_unsupported(const LanguageModeDecision& decide) {
  // Held across the callback, so set_source_lang waits and then overwrites the result. The mutex
  // is not recursive: decide must not call source_lang() or another locking method here.
  std::lock_guard<std::mutex> lock(mutex_);
  const bool was = source_lang_unsupported_;
  const bool now = decide(source_lang_, was);
  source_lang_unsupported_ = now;
  return now && !was;
}

}  // namespace captions
