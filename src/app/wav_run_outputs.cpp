/*
 * Gathers the events and sample counts of one run into subtitle files and a progress line. The
 * constructor creates a collector or a report only where the settings ask for one; a null pointer
 * switches that part off in the other methods. wrap comes before prepare because it sets where
 * errors are sent. finish ends the progress before it writes the files.
 */
#include "app/wav_run_outputs.h"

#include <string>

#include "app/subtitle_file.h"
#include "common/error_codes.h"
#include "common/pcm.h"
#include "protocol/caption_event.h"

namespace captions {

WavRunOutputs::WavRunOutputs(const RunSettings& settings, std::optional<std::uint64_t> total_samples)
    : settings_(settings) {
  if (!settings.srt_path.empty() || !settings.vtt_path.empty()) {
    subtitles_ = std::make_shared<SubtitleCollector>();
  }
  if (settings.progress) {
    progress_ = std::make_shared<ProgressReport>(
        total_samples ? static_cast<std::int64_t>(*total_samples) / kSamplesPerMs : ProgressReport::kUnknownTotal);
  }
}

bool WavRunOutputs::prepare() {
  // Stops at the first path that fails, so one error event is sent even when both are unwritable.
  for (const std::string* path : {&settings_.srt_path, &settings_.vtt_path}) {
    if (path->empty()) continue;
    std::string error;
    if (!check_file_writable(*path, &error)) {
      report_error(error);
      return false;
    }
  }
  return true;
}

void WavRunOutputs::report_error(const std::string& message) {
  // The front end's own errors carry tsMs 0.
  errors_(ErrorEvent{.code = error_code::kSubtitleWriteFailed, .message = message});
}

CaptionEventSink WavRunOutputs::wrap(CaptionEventSink sink) {
  // Copied before the move below; errors go straight to this sink and bypass the collector.
  errors_ = sink;
  if (!subtitles_ && !progress_) return sink;
  // Captures the shared pointers rather than this, so the returned sink keeps both parts alive by
  // itself.
  return [sink = std::move(sink), subtitles = subtitles_, progress = progress_](const CaptionEvent& e) {
    sink(e);
    if (subtitles) subtitles->add(e);
    if (const auto* final_event = e.get_if<FinalEvent>(); progress && final_event) {
      progress->processed_until(final_event->end_ms);
    }
  };
}

void WavRunOutputs::fed(CaptionsPipeline& pipeline, std::size_t samples) {
  // Totalled in samples and divided later, so the remainders of short blocks are not lost.
  fed_samples_ += samples;
  if (!progress_) return;
  const PipelineStatus status = pipeline.status();
  progress_->update(static_cast<std::int64_t>(fed_samples_) / kSamplesPerMs,
                    status.audio_received_ms - status.lag_ms);
}

bool WavRunOutputs::finish() {
  if (progress_) progress_->finish();
  return write_subtitles();
}

bool WavRunOutputs::write_subtitles() {
  if (!subtitles_) return true;
  const std::vector<SubtitleCue> cues = subtitles_->cues();
  const struct {
    const std::string& path;
    std::string (*format)(const std::vector<SubtitleCue>&, bool);
  } files[] = {{settings_.srt_path, format_srt}, {settings_.vtt_path, format_vtt}};
  // SRT goes first; if it fails, the VTT file is not written.
  for (const auto& file : files) {
    if (file.path.empty()) continue;
    std::string error;
    if (!write_output_file(file.path, file.format(cues, settings_.cue_speakers), &error)) {
      report_error(error);
      return false;
    }
  }
  return true;
}

}  // namespace captions
