/*
 * Transcribes one whole block of audio per call: each call opens its own stream on the loaded
 * offline recogniser, so no audio or text carries over between calls.
 */
#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_state.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_guard.h"

namespace captions {

std::string AsrRuntime::refine_qwen06b(const float* samples, std::size_t count) {
  const Impl& s = *impl_;
  if (count == 0 || samples == nullptr || !s.offline_recognizer) return {};
  return without_exceptions([&] {
    const OfflineStreamHandle stream(SherpaOnnxCreateOfflineStream(s.offline_recognizer.get()));
    if (!stream) return std::string();
    SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples,
                                    static_cast<int32_t>(count));
    SherpaOnnxDecodeOfflineStream(s.offline_recognizer.get(), stream.get());
    const OfflineResultHandle result(SherpaOnnxGetOfflineStreamResult(stream.get()));
    // The text belongs to the result handle, so it is copied into a string before that handle is
    // released.
    return result && result->text != nullptr ? std::string(result->text) : std::string();
  });
}

}  // namespace captions
