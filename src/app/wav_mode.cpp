#include "app/wav_mode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/event_output.h"
#include "app/wav_reader.h"
#include "pipeline/caption_event.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr std::size_t kBlockSamples = 1600;
constexpr auto kBlockDuration = std::chrono::milliseconds(100);

}  // namespace

void limit_to_seconds(std::vector<float>& samples, double seconds) {
  if (!(seconds > 0.0)) return;
  // Compared as doubles so a huge limit cannot overflow a size.
  const double limit = std::floor(seconds * kSampleRate);
  if (limit < static_cast<double>(samples.size())) samples.resize(static_cast<std::size_t>(limit));
}

void feed_in_blocks(const std::vector<float>& samples, bool realtime,
                    const std::function<void(const float*, std::size_t)>& push) {
  for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
    push(samples.data() + at, std::min(kBlockSamples, samples.size() - at));
    if (realtime) std::this_thread::sleep_for(kBlockDuration);
  }
}

int run_wav_mode(const EngineConfig& config, const RunSettings& settings, const std::string& wav_path) {
  std::vector<float> samples;
  std::string error;
  // The limit applies before anything else: a file too long to run whole
  // is fine when only its start is asked for.
  if (!read_wav_16k_mono(wav_path, samples, &error, settings.max_seconds)) {
    CaptionEvent event;
    event.type = "error";
    event.code = "WAV_READ_FAILED";
    event.message = error;
    write_event_line(output_mutex(), event);
    return 1;
  }
  limit_to_seconds(samples, settings.max_seconds);

  CaptionsPipeline pipeline;
  pipeline.set_draft_translation_enabled(settings.draft_translation);
  pipeline.set_hold_unfinished_at_pause(settings.hold_at_pause);
  pipeline.set_commit_sentence_at_short_pause(settings.commit_at_short_pause);
  pipeline.set_clause_break_after_ms(settings.clause_break_after_ms);
  if (!pipeline.start(config, stdout_event_sink())) return 1;

  feed_in_blocks(samples, settings.realtime,
                 [&pipeline](const float* block, std::size_t n) { pipeline.push_audio(block, n); });
  // Flushing: the open speech becomes finals and every queued job finishes
  // before the process exits.
  pipeline.stop(true);
  return 0;
}

}  // namespace captions
