#include <algorithm>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_state.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_guard.h"

namespace captions {

void AsrRuntime::Impl::drain_vad(std::vector<VadSpeechSegment>& segments) {
  while (!SherpaOnnxVoiceActivityDetectorEmpty(vad.get())) {
    const SpeechSegmentHandle segment(SherpaOnnxVoiceActivityDetectorFront(vad.get()));
    if (segment && segment->n > 0 && segment->samples != nullptr) {
      // The VAD counts only the samples it was given since its last reset; a
      // segment never reaches back past audio it rested through, so all of
      // that lies before it.
      const auto start =
          static_cast<std::int32_t>(vad_origin + vad_skipped_samples + segment->start);
      segments.push_back({start, std::vector<float>(segment->samples, segment->samples + segment->n)});
    }
    SherpaOnnxVoiceActivityDetectorPop(vad.get());
  }
}

int AsrRuntime::Impl::decode_ready() {
  int decodes = 0;
  while (SherpaOnnxIsOnlineStreamReady(online_recognizer.get(), online_stream.get())) {
    SherpaOnnxDecodeOnlineStream(online_recognizer.get(), online_stream.get());
    ++decodes;
  }
  return decodes;
}

int AsrRuntime::Impl::hear(const float* samples, std::size_t count) {
  SherpaOnnxOnlineStreamAcceptWaveform(online_stream.get(), kSampleRate, samples,
                                       static_cast<int32_t>(count));
  return decode_ready();
}

void AsrRuntime::Impl::feed_vad_window(const float* window,
                                       std::vector<VadSpeechSegment>& segments) {
  SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad.get(), window,
                                                static_cast<int32_t>(kVadWindowSamples));
  vad_samples_fed += static_cast<std::int64_t>(kVadWindowSamples);
  drain_vad(segments);
}

void AsrRuntime::Impl::feed_vad(const float* samples, std::size_t count,
                                std::vector<VadSpeechSegment>& segments) {
  // The VAD only takes whole windows; the rest waits for the next block.
  std::vector<float>& pending = pending_vad_samples;
  pending.insert(pending.end(), samples, samples + count);
  const std::int64_t first = stream_position - static_cast<std::int64_t>(pending.size());
  std::size_t consumed = 0;
  while (pending.size() - consumed >= kVadWindowSamples) {
    if (!window_rests(first + static_cast<std::int64_t>(consumed), segments)) {
      feed_vad_window(pending.data() + consumed, segments);
    }
    consumed += kVadWindowSamples;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
}

void AsrRuntime::Impl::reset_stream_state() {
  pending_vad_samples.clear();
  streaming_text.clear();
  streaming_text_current = false;
  recent.clear();
  levels.clear();
  stream_position = 0;
  vad_resting = false;
  vad_heard_quiet = false;
  vad_rest_windows = 0;
  vad_samples_fed = 0;
  vad_skipped_samples = 0;
  vad_origin = 0;
  start_recognizer_schedule();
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
  const std::int64_t block_start = stream_position;
  // A block longer than the audio kept for waking is heard whole, by models
  // woken for it with what they missed before it.
  resting_allowed = count <= kRecentAudioSamples / 2;
  if (!resting_allowed) wake_for_block(block_start, segments);
  stream_position += static_cast<std::int64_t>(count);
  recent.append(samples, count);
  levels.add(samples, count);
  // The VAD first: whether it hears speech now decides whether the
  // recogniser wakes.
  feed_vad(samples, count, segments);
  bool at_endpoint = false;
  std::string text = recognise_or_rest(samples, count, block_start, &at_endpoint);
  if (endpoint != nullptr) *endpoint = at_endpoint;
  return text;
}

std::string AsrRuntime::Impl::feed_recognizer(const float* samples, std::size_t count, bool* endpoint) {
  const int decodes = hear(samples, count);
  // Text and endpoint change only when the stream decodes (or is reset), so
  // a block that completed no chunk reuses what was read before.
  const bool changed = decodes > 0 || !skip_unchanged;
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
  schedule.heard(count, decodes, *endpoint);
  return text;
}

std::string AsrRuntime::flush_streaming(std::vector<VadSpeechSegment>& segments) {
  return without_exceptions([&] { return impl_->flush(segments); });
}

std::string AsrRuntime::Impl::flush(std::vector<VadSpeechSegment>& segments) {
  Impl& s = *this;
  std::string text;
  if (s.online_recognizer && s.online_stream) {
    // The recogniser ends on what it would have heard.
    if (s.recognizer_resting) s.wake_recognizer(s.stream_position);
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
    // the flushed segment; it waits for the next window. A resting VAD has
    // no segment open.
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
      // are shifted by what it had been fed (and what it rested through).
      SherpaOnnxVoiceActivityDetectorReset(s.vad.get());
      s.vad_origin = s.vad_samples_fed;
      s.vad_skipped_samples += s.vad_rest_windows * static_cast<std::int64_t>(kVadWindowSamples);
      s.vad_resting = false;
      s.vad_heard_quiet = false;
      s.vad_rest_windows = 0;
    }
    s.streaming_text.clear();
    s.streaming_text_current = false;
    s.start_recognizer_schedule();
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
