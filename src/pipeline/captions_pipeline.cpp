#include "pipeline/captions_pipeline.h"

#include <vector>

#include "pipeline/pipeline_impl.h"
#include "pipeline/pipeline_internals.h"
#include "translation/gpu_sharing.h"

namespace captions {

CaptionsPipeline::CaptionsPipeline() : impl_(std::make_unique<Impl>()) {}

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

bool CaptionsPipeline::flush() {
  return impl_->flush();
}

bool CaptionsPipeline::wait_for_queued_utterances() { return impl_->wait_for_queued_utterances(); }

void CaptionsPipeline::set_interrupt_check(std::function<bool()> check) {
  impl_->interrupt_check = std::move(check);
}

void CaptionsPipeline::push_audio(const float* samples, std::size_t count) {
  impl_->push_audio(samples, count);
}

void CaptionsPipeline::push_pcm16(const std::int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return;
  std::vector<float> converted(count);
  for (std::size_t i = 0; i < count; ++i) converted[i] = static_cast<float>(samples[i]) / 32768.0f;
  impl_->push_audio(converted.data(), count);
}

void CaptionsPipeline::push_dual_audio(const float* system, const float* mic,
                                       std::size_t count) {
  impl_->push_dual_audio(system, mic, count);
}

void CaptionsPipeline::push_dual_pcm16(const std::int16_t* system, const std::int16_t* mic,
                                       std::size_t count) {
  if (system == nullptr || mic == nullptr || count == 0) return;
  std::vector<float> system_f(count);
  std::vector<float> mic_f(count);
  for (std::size_t i = 0; i < count; ++i) {
    system_f[i] = static_cast<float>(system[i]) / 32768.0f;
    mic_f[i] = static_cast<float>(mic[i]) / 32768.0f;
  }
  impl_->push_dual_audio(system_f.data(), mic_f.data(), count);
}

bool CaptionsPipeline::acquire_gpu_for_tts(int timeout_ms) {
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

const AsrRuntime& PipelineInternals::asr(const CaptionsPipeline& pipeline) {
  return pipeline.impl_->asr;
}

AsrRuntime& PipelineInternals::asr(CaptionsPipeline& pipeline) { return pipeline.impl_->asr; }

bool PipelineInternals::source_language_unsupported(const CaptionsPipeline& pipeline) {
  return pipeline.impl_->source_lang_unsupported;
}

}  // namespace captions
