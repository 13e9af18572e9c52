#include <vector>

#include "asr/asr_runtime.h"
#include "asr/asr_runtime_state.h"
#include "asr/sherpa_configs.h"

namespace captions {

void AsrRuntime::Impl::drain_vad(std::vector<VadSpeechSegment>& segments) {
  while (!SherpaOnnxVoiceActivityDetectorEmpty(vad.get())) {
    const SpeechSegmentHandle segment(SherpaOnnxVoiceActivityDetectorFront(vad.get()));
    if (segment && segment->n > 0 && segment->samples != nullptr) {
      segments.push_back({static_cast<std::int32_t>(vad_origin + segment->start),
                          std::vector<float>(segment->samples, segment->samples + segment->n)});
    }
    SherpaOnnxVoiceActivityDetectorPop(vad.get());
  }
}

void AsrRuntime::Impl::decode_ready() {
  while (SherpaOnnxIsOnlineStreamReady(online_recognizer.get(), online_stream.get())) {
    SherpaOnnxDecodeOnlineStream(online_recognizer.get(), online_stream.get());
  }
}

std::string AsrRuntime::Impl::online_text() const {
  const OnlineResultHandle result(
      SherpaOnnxGetOnlineStreamResult(online_recognizer.get(), online_stream.get()));
  return result && result->text != nullptr ? std::string(result->text) : std::string();
}

std::string AsrRuntime::feed_streaming(const float* samples, std::size_t count,
                                       std::vector<VadSpeechSegment>& segments, bool* endpoint) {
  if (endpoint != nullptr) *endpoint = false;
  Impl& s = *impl_;
  if (!s.online_recognizer || !s.online_stream || !s.vad || count == 0 || samples == nullptr) {
    return {};
  }

  SherpaOnnxOnlineStreamAcceptWaveform(s.online_stream.get(), kAsrSampleRate, samples,
                                       static_cast<int32_t>(count));
  s.decode_ready();
  std::string text = s.online_text();
  if (SherpaOnnxOnlineStreamIsEndpoint(s.online_recognizer.get(), s.online_stream.get())) {
    // `text` is the finished utterance's last text; the next call starts a
    // new one.
    if (endpoint != nullptr) *endpoint = true;
    SherpaOnnxOnlineStreamReset(s.online_recognizer.get(), s.online_stream.get());
  }

  // The VAD only takes whole windows; the rest waits for the next block.
  std::vector<float>& pending = s.pending_vad_samples;
  pending.insert(pending.end(), samples, samples + count);
  std::size_t consumed = 0;
  while (pending.size() - consumed >= kVadWindowSamples) {
    SherpaOnnxVoiceActivityDetectorAcceptWaveform(s.vad.get(), pending.data() + consumed,
                                                  static_cast<int32_t>(kVadWindowSamples));
    s.vad_samples_fed += static_cast<std::int64_t>(kVadWindowSamples);
    s.drain_vad(segments);
    consumed += kVadWindowSamples;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  return text;
}

std::string AsrRuntime::flush_streaming(std::vector<VadSpeechSegment>& segments) {
  Impl& s = *impl_;
  std::string text;
  if (s.online_recognizer && s.online_stream) {
    // Trailing silence lets the recogniser emit what its look-ahead still
    // holds.
    const std::vector<float> silence(kAsrSampleRate / 2, 0.0f);
    SherpaOnnxOnlineStreamAcceptWaveform(s.online_stream.get(), kAsrSampleRate, silence.data(),
                                         static_cast<int32_t>(silence.size()));
    SherpaOnnxOnlineStreamInputFinished(s.online_stream.get());
    s.decode_ready();
    text = s.online_text();
  }
  if (s.vad) {
    // A partial window still pending (under 32 ms of audio) is not part of
    // the flushed segment; it waits for the next window.
    SherpaOnnxVoiceActivityDetectorFlush(s.vad.get());
    s.drain_vad(segments);
  }
  return text;
}

bool AsrRuntime::restart_streaming() {
  Impl& s = *impl_;
  if (s.vad) {
    // The flushed VAD still believes it hears the speech it was cut in; a
    // reset forgets that. Its count starts again at 0, so later segments
    // are shifted by what it had been fed.
    SherpaOnnxVoiceActivityDetectorReset(s.vad.get());
    s.vad_origin = s.vad_samples_fed;
  }
  if (!s.online_recognizer) return false;
  s.online_stream.reset(SherpaOnnxCreateOnlineStream(s.online_recognizer.get()));
  return static_cast<bool>(s.online_stream);
}

bool AsrRuntime::speech_active() const {
  const Impl& s = *impl_;
  return !s.vad || SherpaOnnxVoiceActivityDetectorDetected(s.vad.get()) != 0;
}

}  // namespace captions
