#include "app/wav_mode.h"

#include <poll.h>

#include <memory>
#include <vector>

#include "app/event_output.h"
#include "app/stop_signal.h"
#include "app/text_captions.h"
#include "app/wav_run_outputs.h"
#include "common/error_codes.h"
#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"
#include "platform/stop_signals.h"
#include "wav/wav_stream.h"

namespace captions {

namespace {

constexpr std::size_t kBlockSamples = 1600;
constexpr int kBlockMs = 100;

}  // namespace

bool feed_in_blocks(const SampleSource& source, const FeedPacing& pacing,
                    const std::function<void(const float*, std::size_t)>& push, int stop_fd) {
  // Waits up to `ms` for the stop descriptor; true when it is readable.
  const auto stop_within = [stop_fd](int ms) {
    pollfd p{stop_fd, POLLIN, 0};
    return ::poll(&p, stop_fd >= 0 ? 1 : 0, ms) > 0;
  };
  std::vector<float> block(kBlockSamples);
  for (;;) {
    if (stop_fd >= 0 && stop_within(0)) return false;
    const std::size_t n = source(block.data(), kBlockSamples);
    if (n == 0) return true;
    push(block.data(), n);
    if (pacing.realtime && stop_within(kBlockMs)) return false;
    if (pacing.after_block && !pacing.after_block()) return false;
    if (n < kBlockSamples) return true;
  }
}

int run_wav_mode(const EngineConfig& config, const RunSettings& settings) {
  // Events as JSON lines, or as text for a person ("--text").
  const std::shared_ptr<TextCaptions> text = settings.text ? stdout_text_captions() : nullptr;
  const CaptionEventSink events = text ? text_caption_sink(text) : stdout_event_sink();
  WavStream wav;
  std::string error;
  WavReadOptions reading;
  // The limit applies first: a file too long to run whole is fine when only
  // its start is asked for, and an endless stream is read only that far.
  reading.max_seconds = settings.max_seconds;
  // Ctrl-C or SIGTERM ends a wait for a pipe's bytes as their end would.
  reading.stop_fd = stop_signals_fd();
  // A recording still being written is followed when it is run at the pace
  // it is recorded.
  reading.follow_growth = settings.realtime;
  // The header (and, on a pipe, the first frame) is judged before the
  // engine starts.
  if (!wav.open(settings.wav_path, &error, reading)) {
    if (wav.interrupted()) return stop_signal_exit_code();
    events(ErrorEvent{.code = error_code::kWavReadFailed, .message = error});
    return 1;
  }

  WavRunOutputs outputs(settings, wav.total_samples());
  const CaptionEventSink sink = outputs.wrap(events);
  if (!outputs.prepare()) return 1;
  CaptionsPipeline pipeline;
  pipeline.set_draft_translation_enabled(settings.draft_translation);
  pipeline.set_hold_unfinished_at_pause(settings.hold_at_pause);
  pipeline.set_commit_sentence_at_short_pause(settings.commit_at_short_pause);
  pipeline.set_clause_break_after_ms(settings.clause_break_after_ms);
  // Ctrl-C or SIGTERM while the model servers come up ends the run at once.
  pipeline.set_interrupt_check(stop_requested);
  if (!pipeline.start(config, sink)) return stop_requested() ? stop_signal_exit_code() : 1;

  FeedPacing pacing;
  pacing.realtime = settings.realtime;
  if (!settings.realtime) {
    // Fed faster than real time, the stream would run ahead of the worker
    // until re-recognition is skipped as too late; a file is captioned as
    // well as live speech when each finished utterance is done before more
    // audio follows.
    pacing.after_block = [&pipeline] { return pipeline.wait_for_queued_utterances(); };
  }
  // A stop signal ends the feeding (and a wait for input); what was fed is
  // still finished.
  feed_in_blocks([&wav](float* out, std::size_t max) { return wav.read(out, max); }, pacing,
                 [&](const float* block, std::size_t n) {
                   pipeline.push_audio(block, n);
                   outputs.fed(pipeline, n);
                 },
                 stop_signals_fd());
  // Flushing: the open speech becomes finals and every queued job finishes
  // before the process exits.
  pipeline.stop(true);
  if (text) text->finish();
  if (!outputs.finish()) return 1;
  // A run cut short says so to the shell, as programs ended by the signal do.
  return stop_signal_exit_code();
}

}  // namespace captions
