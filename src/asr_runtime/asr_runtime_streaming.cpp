#include <algorithm>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_state.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_guard.h"

namespace captions {

namespace {

// Windows of exact zeros (30 s) the VAD must have seen in a row before more
// of them may be skipped. Its model's state keeps drifting on zeros, but by
// then the drift no longer changes what it decides (on recorded speech after
// gaps of up to 20 minutes; 11 s was not enough), and the audio it keeps for
// the start of the next segment (under 11 windows) is all zeros.
constexpr std::size_t kSettledZeroWindows = 938;

bool all_zero(const float* samples, std::size_t count) {
  return std::all_of(samples, samples + count, [](float x) { return x == 0.0f; });
}

}  // namespace

void AsrRuntime::Impl::drain_vad(std::vector<VadSpeechSegment>& segments) {
  while (!SherpaOnnxVoiceActivityDetectorEmpty(vad.get())) {
    const SpeechSegmentHandle segment(SherpaOnnxVoiceActivityDetectorFront(vad.get()));
    if (segment && segment->n > 0 && segment->samples != nullptr) {
      // The VAD counts only the samples it was given since its last reset; a
      // segment never spans skipped windows, so all of them lie before it.
      const auto start =
          static_cast<std::int32_t>(vad_origin + vad_skipped_samples + segment->start);
      segments.push_back({start, std::vector<float>(segment->samples, segment->samples + segment->n)});
    }
    SherpaOnnxVoiceActivityDetectorPop(vad.get());
  }
}

bool AsrRuntime::Impl::decode_ready() {
  bool decoded = false;
  while (SherpaOnnxIsOnlineStreamReady(online_recognizer.get(), online_stream.get())) {
    SherpaOnnxDecodeOnlineStream(online_recognizer.get(), online_stream.get());
    decoded = true;
  }
  return decoded;
}

// Digital silence (the system track while nothing plays) is the one input
// the VAD can be spared exactly: a window of zeros after enough others, while
// no speech is open, changes neither its state nor anything it reports.
void AsrRuntime::Impl::feed_vad_window(const float* window,
                                       std::vector<VadSpeechSegment>& segments) {
  const bool zeros = all_zero(window, kVadWindowSamples);
  if (skip_unchanged && zeros && zero_windows_fed >= kSettledZeroWindows &&
      SherpaOnnxVoiceActivityDetectorDetected(vad.get()) == 0) {
    vad_skipped_samples += static_cast<std::int64_t>(kVadWindowSamples);
    return;
  }
  SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad.get(), window,
                                                static_cast<int32_t>(kVadWindowSamples));
  vad_samples_fed += static_cast<std::int64_t>(kVadWindowSamples);
  zero_windows_fed = zeros ? zero_windows_fed + 1 : 0;
  drain_vad(segments);
}

void AsrRuntime::Impl::reset_stream_state() {
  pending_vad_samples.clear();
  streaming_text.clear();
  streaming_text_current = false;
  zero_windows_fed = 0;
  vad_skipped_samples = 0;
  recognizer_zeros.clear();
  vad_samples_fed = 0;
  vad_origin = 0;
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
  return without_exceptions([&] { return s.feed(samples, count, segments, endpoint); });
}

std::string AsrRuntime::Impl::feed(const float* samples, std::size_t count,
                                   std::vector<VadSpeechSegment>& segments, bool* endpoint) {
  Impl& s = *this;
  const bool zeros = all_zero(samples, count);
  std::string text;
  bool at_endpoint = false;
  if (s.skip_unchanged && zeros &&
      s.recognizer_zeros.may_skip(count, s.streaming_text.empty())) {
    at_endpoint = s.recognizer_zeros.skip();
    if (at_endpoint) s.streaming_text_current = false;
  } else {
    s.replay_spared_zeros();
    text = s.feed_recognizer(samples, count, &at_endpoint);
    s.recognizer_zeros.heard(count, zeros, at_endpoint);
  }
  if (endpoint != nullptr) *endpoint = at_endpoint;

  // The VAD only takes whole windows; the rest waits for the next block.
  std::vector<float>& pending = s.pending_vad_samples;
  pending.insert(pending.end(), samples, samples + count);
  std::size_t consumed = 0;
  while (pending.size() - consumed >= kVadWindowSamples) {
    s.feed_vad_window(pending.data() + consumed, segments);
    consumed += kVadWindowSamples;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  return text;
}

std::string AsrRuntime::Impl::feed_recognizer(const float* samples, std::size_t count, bool* endpoint) {
  SherpaOnnxOnlineStreamAcceptWaveform(online_stream.get(), kSampleRate, samples,
                                       static_cast<int32_t>(count));
  // Text and endpoint change only when the stream decodes (or is reset), so
  // a block that completed no chunk reuses what was read before.
  const bool changed = decode_ready() || !skip_unchanged;
  if (changed || !streaming_text_current) {
    streaming_text = online_text();
    streaming_text_current = true;
  }
  std::string text = streaming_text;
  *endpoint = changed && SherpaOnnxOnlineStreamIsEndpoint(online_recognizer.get(), online_stream.get());
  if (*endpoint) {
    // `text` is the finished utterance's last text; the next call starts a
    // new one.
    SherpaOnnxOnlineStreamReset(online_recognizer.get(), online_stream.get());
    streaming_text_current = false;
  }
  return text;
}

void AsrRuntime::Impl::replay_spared_zeros() {
  const std::int64_t blocks = recognizer_zeros.take_replay();
  if (blocks == 0) return;
  const std::vector<float> silence(recognizer_zeros.block_size(), 0.0f);
  for (std::int64_t i = 0; i < blocks; ++i) {
    bool at_endpoint = false;
    feed_recognizer(silence.data(), silence.size(), &at_endpoint);
    recognizer_zeros.heard(silence.size(), true, at_endpoint);
  }
}

std::string AsrRuntime::flush_streaming(std::vector<VadSpeechSegment>& segments) {
  return without_exceptions([&] { return impl_->flush(segments); });
}

std::string AsrRuntime::Impl::flush(std::vector<VadSpeechSegment>& segments) {
  Impl& s = *this;
  std::string text;
  if (s.online_recognizer && s.online_stream) {
    s.replay_spared_zeros();
    // Trailing silence lets the recogniser emit what its look-ahead still
    // holds.
    const std::vector<float> silence(kSampleRate / 2, 0.0f);
    SherpaOnnxOnlineStreamAcceptWaveform(s.online_stream.get(), kSampleRate, silence.data(),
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
  return without_exceptions([&] {
    if (s.vad) {
      // The flushed VAD still believes it hears the speech it was cut in; a
      // reset forgets that. Its count starts again at 0, so later segments
      // are shifted by what it had been fed.
      SherpaOnnxVoiceActivityDetectorReset(s.vad.get());
      s.vad_origin = s.vad_samples_fed;
      // A reset model has to settle on zeros again before any are skipped.
      s.zero_windows_fed = 0;
    }
    s.streaming_text.clear();
    s.streaming_text_current = false;
    s.recognizer_zeros.clear();
    if (!s.online_recognizer) return false;
    s.online_stream.reset(SherpaOnnxCreateOnlineStream(s.online_recognizer.get()));
    return static_cast<bool>(s.online_stream);
  });
}

bool AsrRuntime::speech_active() const {
  const Impl& s = *impl_;
  return !s.vad || without_exceptions(
                       [&] { return SherpaOnnxVoiceActivityDetectorDetected(s.vad.get()) != 0; });
}

}  // namespace captions
