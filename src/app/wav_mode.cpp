#include "app/wav_mode.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "app/event_output.h"
#include "app/stop_signal.h"
#include "app/wav_reader.h"
#include "app/wav_run_outputs.h"
#include "pipeline/caption_event.h"
#include "pipeline/captions_pipeline.h"
#include "platform/stop_signals.h"

namespace captions {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr std::size_t kBlockSamples = 1600;
constexpr int kBlockMs = 100;

}  // namespace

void limit_to_seconds(std::vector<float>& samples, double seconds) {
  if (!(seconds > 0.0)) return;
  // Compared as doubles so a huge limit cannot overflow a size.
  const double limit = std::floor(seconds * kSampleRate);
  if (limit < static_cast<double>(samples.size())) samples.resize(static_cast<std::size_t>(limit));
}

bool feed_in_blocks(const std::vector<float>& samples, bool realtime,
                    const std::function<void(const float*, std::size_t)>& push, int stop_fd) {
  // Waits up to `ms` for the stop descriptor; true when it is readable.
  const auto stop_within = [stop_fd](int ms) {
    pollfd p{stop_fd, POLLIN, 0};
    return ::poll(&p, stop_fd >= 0 ? 1 : 0, ms) > 0;
  };
  for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
    if (stop_fd >= 0 && stop_within(0)) return false;
    push(samples.data() + at, std::min(kBlockSamples, samples.size() - at));
    if (realtime && stop_within(kBlockMs)) return false;
  }
  return true;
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

  WavRunOutputs outputs(settings, samples.size());
  if (!outputs.prepare()) return 1;
  CaptionsPipeline pipeline;
  pipeline.set_draft_translation_enabled(settings.draft_translation);
  pipeline.set_hold_unfinished_at_pause(settings.hold_at_pause);
  pipeline.set_commit_sentence_at_short_pause(settings.commit_at_short_pause);
  pipeline.set_clause_break_after_ms(settings.clause_break_after_ms);
  // Ctrl-C or SIGTERM while the model servers come up ends the run at once.
  pipeline.set_interrupt_check(stop_requested);
  if (!pipeline.start(config, outputs.wrap(stdout_event_sink()))) return stop_requested() ? stop_signal_exit_code() : 1;

  // A stop signal ends the feeding; what was fed is still finished.
  feed_in_blocks(
      samples, settings.realtime,
      [&](const float* block, std::size_t n) {
        pipeline.push_audio(block, n);
        outputs.fed(pipeline, n);
      },
      stop_signals_fd());
  // Flushing: the open speech becomes finals and every queued job finishes
  // before the process exits.
  pipeline.stop(true);
  if (!outputs.finish()) return 1;
  // A run cut short says so to the shell, as programs ended by the signal do.
  return stop_signal_exit_code();
}

}  // namespace captions
