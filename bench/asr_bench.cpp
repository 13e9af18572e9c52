// Streaming decode of about a minute of speech in 100 ms blocks, as a
// real-time factor (processing time / audio time):
//   DirectRecognizer       the recogniser alone, driven by the bare C API
//                          (the model's own cost);
//   DirectRecognizerAndVad the same plus the VAD in 512-sample windows;
//   RuntimeFeedStreaming   AsrRuntime::feed_streaming (recogniser, VAD,
//                          endpoint handling, segment copies).
// RuntimeFeedStreaming also reports overhead_vs_model (its time over
// DirectRecognizer's) and overhead_vs_models (over DirectRecognizerAndVad's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "../tests/support/fixtures.h"
#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_handles.h"

namespace captions {
namespace {

constexpr double kRate = 16000.0;

const std::vector<float>& long_speech() {
  static const std::vector<float> samples = testing::read_speech("en_long_60s.wav");
  return samples;
}

// Seconds per pass of the direct benchmarks, for the overhead ratios.
double g_direct_recognizer_s = 0.0;
double g_direct_both_s = 0.0;

bool have_inputs(benchmark::State& state) {
  if (!long_speech().empty()) return true;
  state.SkipWithError("speech fixtures missing: run tools/fixtures/generate-all.sh");
  return false;
}

void report_rtf(benchmark::State& state, double seconds_per_pass) {
  state.counters["audio_s"] = long_speech().size() / kRate;
  state.counters["rtf"] = seconds_per_pass / (long_speech().size() / kRate);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs `pass` once per iteration; each pass loads its models untimed and
// returns the seconds its decoding took. The mean is reported as the
// iteration time and returned.
template <typename Pass>
double timed_passes(benchmark::State& state, Pass pass) {
  double total = 0.0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    const double seconds = pass();
    state.SetIterationTime(seconds);
    total += seconds;
    ++passes;
  }
  return passes > 0 ? total / passes : 0.0;
}

double direct_pass(bool with_vad) {
  const std::vector<float>& speech = long_speech();
  const XasrModelFiles files = xasr_model_files(testing::models_dir() + "/x-asr-480ms");
  const SherpaOnnxOnlineRecognizerConfig config =
      make_online_recognizer_config(files, "", 0.55f, 20.0f);
  const OnlineRecognizerHandle recognizer(SherpaOnnxCreateOnlineRecognizer(&config));
  const OnlineStreamHandle stream(SherpaOnnxCreateOnlineStream(recognizer.get()));
  const std::string vad_model = testing::models_dir() + "/silero_vad_v5.onnx";
  const SherpaOnnxVadModelConfig vad_config = make_vad_config(vad_model);
  const VadHandle vad(with_vad ? SherpaOnnxCreateVoiceActivityDetector(&vad_config, 60.0f)
                               : nullptr);

  const auto t0 = Clock::now();
  std::size_t vad_at = 0;
  for (std::size_t at = 0; at < speech.size(); at += testing::kBlock) {
    const auto n = static_cast<int32_t>(std::min(testing::kBlock, speech.size() - at));
    SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), 16000, speech.data() + at, n);
    while (SherpaOnnxIsOnlineStreamReady(recognizer.get(), stream.get())) {
      SherpaOnnxDecodeOnlineStream(recognizer.get(), stream.get());
    }
    const OnlineResultHandle result(SherpaOnnxGetOnlineStreamResult(recognizer.get(), stream.get()));
    benchmark::DoNotOptimize(result->text);
    if (SherpaOnnxOnlineStreamIsEndpoint(recognizer.get(), stream.get())) {
      SherpaOnnxOnlineStreamReset(recognizer.get(), stream.get());
    }
    if (!vad) continue;
    for (; vad_at + 512 <= at + n; vad_at += 512) {
      SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad.get(), speech.data() + vad_at, 512);
      while (!SherpaOnnxVoiceActivityDetectorEmpty(vad.get())) {
        SherpaOnnxVoiceActivityDetectorPop(vad.get());
      }
    }
  }
  return seconds_since(t0);
}

void BM_DirectRecognizer(benchmark::State& state) {
  if (!have_inputs(state)) return;
  g_direct_recognizer_s = timed_passes(state, [] { return direct_pass(false); });
  report_rtf(state, g_direct_recognizer_s);
}

void BM_DirectRecognizerAndVad(benchmark::State& state) {
  if (!have_inputs(state)) return;
  g_direct_both_s = timed_passes(state, [] { return direct_pass(true); });
  report_rtf(state, g_direct_both_s);
}

void BM_RuntimeFeedStreaming(benchmark::State& state) {
  if (!have_inputs(state)) return;
  const std::vector<float>& speech = long_speech();
  AsrPaths paths = testing::standard_paths();
  paths.speaker_embedding_model_path.clear();
  paths.segmentation_model_path.clear();
  const double seconds = timed_passes(state, [&] {
    AsrRuntime runtime;
    runtime.init(AsrRuntimeConfig{paths, 1, {}, false, 0.55f, 20.0f}, nullptr);
    std::vector<VadSpeechSegment> segments;
    const auto t0 = Clock::now();
    for (std::size_t at = 0; at < speech.size(); at += testing::kBlock) {
      std::string text = runtime.feed_streaming(
          speech.data() + at, std::min(testing::kBlock, speech.size() - at), segments);
      benchmark::DoNotOptimize(text);
    }
    return seconds_since(t0);
  });
  report_rtf(state, seconds);
  if (g_direct_recognizer_s > 0) state.counters["overhead_vs_model"] = seconds / g_direct_recognizer_s;
  if (g_direct_both_s > 0) state.counters["overhead_vs_models"] = seconds / g_direct_both_s;
}

BENCHMARK(BM_DirectRecognizer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DirectRecognizerAndVad)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RuntimeFeedStreaming)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace captions
