/*
 * Forwards the engine's calls to the parts held by Impl. 16-bit audio is converted to float and
 * then takes the same route as float audio, and both audio and external transcripts are dropped
 * unless a run is active. Settings are stored whether or not one is, and a change that can make a
 * waiting draft translation stale also removes it from the queue. The GPU calls bypass Impl and go
 * to free functions.
 */
#include "pipeline/captions_pipeline.h"

#include <vector>

#include "pipeline/pipeline_impl.h"
#include "pipeline/pipeline_internals.h"
#include "translation/gpu_sharing.h"

// The public face of the engine: every call is handed to the part that
// owns what it changes.
namespace captions {

namespace {

// Dividing by 32768 maps the full range into [-1, 1): -32768 becomes -1.0, 16384 becomes 0.5 and
// 32767 stays just below 1.
std::vector<float> pcm16_to_float(const std::int16_t* samples, std::size_t count) {
  std::vector<float> converted(count);
  for (std::size_t i = 0; i < count; ++i) converted[i] = static_cast<float>(samples[i]) / 32768.0f;
  return converted;
}

}  // namespace

CaptionsPipeline::CaptionsPipeline() : impl_(std::make_unique<Impl>()) {}

// Queued work is abandoned, not finished; a caller that wants it must call stop(true) first. The
// destructor is defined here because unique_ptr needs the complete Impl to delete it.
CaptionsPipeline::~CaptionsPipeline() {
  stop(false);
}

bool CaptionsPipeline::start(const EngineConfig& config, CaptionEventSink sink) {
  return impl_->start(config, std::move(sink));
}

void CaptionsPipeline::stop(bool flush) {
  if (impl_) impl_->stop(flush);
}

bool CaptionsPipeline::is_running() const {
  return impl_ && impl_->running;
}

PipelineStatus CaptionsPipeline::status() { return impl_->status(); }

bool CaptionsPipeline::flush() {
  return impl_->flush();
}

bool CaptionsPipeline::wait_for_queued_utterances() { return impl_->wait_for_queued_utterances(); }

void CaptionsPipeline::set_interrupt_check(std::function<bool()> check) {
  impl_->interrupt_check = std::move(check);
}

void CaptionsPipeline::push_audio(const float* samples, std::size_t count) {
  // The running test comes first, so intake is not touched outside a run.
  if (impl_->running) impl_->intake->push_audio(samples, count);
}

void CaptionsPipeline::push_pcm16(const std::int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return;
  // The converted samples live only until this call returns. The running test is left to
  // push_audio.
  const std::vector<float> converted = pcm16_to_float(samples, count);
  push_audio(converted.data(), count);
}

void CaptionsPipeline::push_dual_audio(const float* system, const float* mic,
                                       std::size_t count) {
  if (impl_->running) impl_->intake->push_dual_audio(system, mic, count);
}

void CaptionsPipeline::push_dual_pcm16(const std::int16_t* system, const std::int16_t* mic,
                                       std::size_t count) {
  // One null track discards the whole block, so neither track advances without the other.
  if (system == nullptr || mic == nullptr || count == 0) return;
  const std::vector<float> system_f = pcm16_to_float(system, count);
  const std::vector<float> mic_f = pcm16_to_float(mic, count);
  push_dual_audio(system_f.data(), mic_f.data(), count);
}

void CaptionsPipeline::set_audio_source(std::string source) {
  impl_->settings.set_audio_source(std::move(source));
}

void CaptionsPipeline::set_max_speakers(std::uint64_t max_speakers) {
  if (impl_) impl_->speakers.set_max_speakers(max_speakers);
}

void CaptionsPipeline::recluster_speakers(std::uint64_t max_speakers) {
  if (impl_) impl_->emit_reclustered(max_speakers);
}

void CaptionsPipeline::update_glossary(std::vector<std::string> hotwords,
                                       std::vector<GlossaryEntry> glossary) {
  impl_->settings.update_glossary(std::move(hotwords), std::move(glossary));
}

// A draft translation waiting for the old setting is dropped.
void CaptionsPipeline::set_target_lang(std::string lang) {
  // The setting is stored before the queue is cleared; in the reverse order a draft queued in
  // between could survive with the old language. The queue is left alone when the setter returns
  // false.
  if (impl_->settings.set_target_lang(std::move(lang))) impl_->queue.drop_pending_draft();
}

void CaptionsPipeline::set_source_lang(std::string lang) {
  impl_->settings.set_source_lang(std::move(lang));
  // Unlike the target language, this drops the waiting draft on every call, even when the same
  // language is set again.
  impl_->queue.drop_pending_draft();
}

void CaptionsPipeline::set_draft_translation_enabled(bool enabled) {
  impl_->settings.set_draft_translation_enabled(enabled);
  // Only switching off clears the queue; switching on leaves a waiting draft in place.
  if (!enabled) impl_->queue.drop_pending_draft();
}

void CaptionsPipeline::set_hold_unfinished_at_pause(bool enabled) {
  impl_->settings.set_hold_unfinished_at_pause(enabled);
}

void CaptionsPipeline::set_commit_sentence_at_short_pause(bool enabled) {
  impl_->settings.set_commit_sentence_at_short_pause(enabled);
}

void CaptionsPipeline::set_clause_break_after_ms(std::int64_t ms) {
  impl_->settings.set_clause_break_after_ms(ms);
}

// The start time is accepted but not used: a draft is placed by its end time alone.
void CaptionsPipeline::push_external_draft(const std::string& text, const std::string& language,
                                           std::int64_t /*start_ms*/, std::int64_t end_ms) {
  if (impl_->running) impl_->external.push_draft(text, language, end_ms);
}

void CaptionsPipeline::push_external_final(const std::string& text, const std::string& language,
                                           std::int64_t start_ms, std::int64_t end_ms,
                                           std::int64_t speech_end_ms) {
  if (impl_->running) impl_->external.push_final(text, language, start_ms, end_ms, speech_end_ms);
}

bool CaptionsPipeline::acquire_gpu_for_tts(int timeout_ms) {
  // The namespace must be spelled out here and in the three calls below: the bare name would find
  // this member first and call itself without end.
  return captions::acquire_gpu_for_tts(timeout_ms);
}

void CaptionsPipeline::release_gpu_for_tts() {
  captions::release_gpu_for_tts();
}

bool CaptionsPipeline::yield_gpu_to_translation(int timeout_ms) {
  return captions::yield_gpu_to_translation(timeout_ms);
}

bool CaptionsPipeline::tts_should_yield_gpu(std::int64_t elapsed_ms) {
  return captions::tts_should_yield_gpu(elapsed_ms);
}

// Reaches the private impl_ as a friend of the class. The reference points into the pipeline's own
// state and must not outlive the pipeline.
const AsrRuntime& PipelineInternals::asr(const CaptionsPipeline& pipeline) {
  return pipeline.impl_->asr;
}

AsrRuntime& PipelineInternals::asr(CaptionsPipeline& pipeline) { return pipeline.impl_->asr; }

bool PipelineInternals::source_language_unsupported(const CaptionsPipeline& pipeline) {
  return pipeline.impl_->settings.source_lang_unsupported();
}

}  // namespace captions
