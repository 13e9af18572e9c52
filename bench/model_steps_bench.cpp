// What each model-facing step of live captioning costs, in CPU seconds per
// minute of audio (user+sys of the whole process, so the speech library's
// pool threads count, spinning included), on about a minute of generated
// English speech, with the host's default of 4 threads (STEPS_BENCH_THREADS to change):
//   vad          the Silero VAD in 512-sample windows;
//   streaming    the streaming recogniser in 100 ms blocks (text, endpoint);
//   refine       offline re-recognition of every VAD segment;
//   embedding    one speaker embedding per segment (as for its label);
//   segmentation the speaker-turn pass's segmentation of every segment of
//                2.2 s or more.
// BM_LiveTotal runs the whole pipeline (translation off) at the speed of
// speech on the same audio; each step is also reported as a share of that
// live total, so the next bottleneck shows.

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/fixtures.h"
#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_handles.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"

namespace captions {
namespace {

// The host's default thread count; STEPS_BENCH_THREADS overrides it.
int threads() {
  const char* v = std::getenv("STEPS_BENCH_THREADS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 4;
}
constexpr double kRate = 16000.0;
constexpr std::size_t kSplitMinSamples = 35200;

const std::vector<float>& speech() {
  static const std::vector<float> samples = testing::read_speech("en_long_60s.wav");
  return samples;
}

double audio_minutes() { return static_cast<double>(speech().size()) / kRate / 60.0; }

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds per audio minute of each step, filled as the steps run.
struct StepCosts {
  double live = 0, vad = 0, streaming = 0, refine = 0, embedding = 0, segmentation = 0;
};
StepCosts g_costs;

void report(benchmark::State& state, double cpu_s, double* slot) {
  const double per_min = cpu_s / audio_minutes();
  *slot = per_min;
  state.counters["cpu_s_per_audio_min"] = per_min;
  if (slot != &g_costs.live && g_costs.live > 0) state.counters["share_of_live"] = per_min / g_costs.live;
}

template <typename Step>
void measure(benchmark::State& state, double* slot, Step step) {
  if (speech().empty()) {
    state.SkipWithError("speech fixtures missing: run tools/fixtures/generate-all.sh");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = process_cpu_s();
    step();
    cpu += process_cpu_s() - t0;
  }
  report(state, cpu / static_cast<double>(state.iterations()), slot);
}

// The VAD's segments of the speech, as the live pipeline cuts them.
const std::vector<VadSpeechSegment>& segments() {
  static const std::vector<VadSpeechSegment> cut = [] {
    AsrRuntime runtime;
    AsrPaths paths = testing::standard_paths();
    runtime.init(AsrRuntimeConfig{paths, threads(), {}, false, 0.55f, 20.0f}, nullptr);
    std::vector<VadSpeechSegment> out;
    for (std::size_t at = 0; at < speech().size(); at += testing::kBlock) {
      runtime.feed_streaming(speech().data() + at, std::min(testing::kBlock, speech().size() - at), out);
    }
    runtime.flush_streaming(out);
    return out;
  }();
  return cut;
}

AsrRuntime& worker_runtime() {
  static AsrRuntime runtime;
  static const bool loaded = runtime.init(AsrRuntimeConfig{testing::standard_paths(), threads(), {}, true, 0.55f, 20.0f}, nullptr);
  (void)loaded;
  return runtime;
}

void BM_LiveTotal(benchmark::State& state) {
  // Model loading is not part of it: the CPU is counted from "ready" on.
  double loading = 0;
  measure(state, &g_costs.live, [&loading] {
    EngineConfig config;
    config.models_dir = testing::models_dir();
    config.enable_translation = false;
    config.threads = threads();
    CaptionsPipeline pipeline;
    const double before_start = process_cpu_s();
    if (!pipeline.start(config, [](const CaptionEvent&) {})) return;
    loading += process_cpu_s() - before_start;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t at = 0, block = 0; at < speech().size(); at += testing::kBlock, ++block) {
      std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * block));
      pipeline.push_audio(speech().data() + at, std::min(testing::kBlock, speech().size() - at));
    }
    pipeline.stop(true);
  });
  report(state, g_costs.live * audio_minutes() - loading / static_cast<double>(state.iterations()), &g_costs.live);
}

void BM_Vad(benchmark::State& state) {
  measure(state, &g_costs.vad, [] {
    const std::string model = testing::models_dir() + "/silero_vad_v5.onnx";
    const SherpaOnnxVadModelConfig config = make_vad_config(model);
    const VadHandle vad(SherpaOnnxCreateVoiceActivityDetector(&config, kVadBufferSeconds));
    for (std::size_t at = 0; at + 512 <= speech().size(); at += 512) {
      SherpaOnnxVoiceActivityDetectorAcceptWaveform(vad.get(), speech().data() + at, 512);
      while (!SherpaOnnxVoiceActivityDetectorEmpty(vad.get())) SherpaOnnxVoiceActivityDetectorPop(vad.get());
    }
  });
}

void BM_Streaming(benchmark::State& state) {
  measure(state, &g_costs.streaming, [] {
    const XasrModelFiles files = xasr_model_files(testing::models_dir() + "/x-asr-480ms");
    const SherpaOnnxOnlineRecognizerConfig config = make_online_recognizer_config(files, "", 0.55f, 20.0f);
    const OnlineRecognizerHandle recognizer(SherpaOnnxCreateOnlineRecognizer(&config));
    const OnlineStreamHandle stream(SherpaOnnxCreateOnlineStream(recognizer.get()));
    for (std::size_t at = 0; at < speech().size(); at += testing::kBlock) {
      const auto n = static_cast<int32_t>(std::min(testing::kBlock, speech().size() - at));
      SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), kSampleRate, speech().data() + at, n);
      while (SherpaOnnxIsOnlineStreamReady(recognizer.get(), stream.get())) {
        SherpaOnnxDecodeOnlineStream(recognizer.get(), stream.get());
      }
      const OnlineResultHandle result(SherpaOnnxGetOnlineStreamResult(recognizer.get(), stream.get()));
      benchmark::DoNotOptimize(result.get());
      if (SherpaOnnxOnlineStreamIsEndpoint(recognizer.get(), stream.get())) {
        SherpaOnnxOnlineStreamReset(recognizer.get(), stream.get());
      }
    }
  });
}

void BM_Refine(benchmark::State& state) {
  AsrRuntime& runtime = worker_runtime();
  measure(state, &g_costs.refine, [&] {
    for (const auto& s : segments()) benchmark::DoNotOptimize(runtime.refine_qwen06b(s.samples.data(), s.samples.size()));
  });
}

void BM_Embedding(benchmark::State& state) {
  AsrRuntime& runtime = worker_runtime();
  measure(state, &g_costs.embedding, [&] {
    for (const auto& s : segments()) {
      benchmark::DoNotOptimize(runtime.extract_speaker_embedding(s.samples.data(), s.samples.size()));
    }
  });
}

void BM_Segmentation(benchmark::State& state) {
  AsrRuntime& runtime = worker_runtime();
  measure(state, &g_costs.segmentation, [&] {
    for (const auto& s : segments()) {
      if (s.samples.size() < kSplitMinSamples) continue;
      benchmark::DoNotOptimize(runtime.segment_speakers(s.samples.data(), s.samples.size()));
    }
  });
}

}  // namespace

BENCHMARK(BM_LiveTotal)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Vad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Streaming)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Refine)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Embedding)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Segmentation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace captions
