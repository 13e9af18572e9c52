#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/event_output.h"
#include "app/progress_report.h"
#include "protocol/run_settings.h"
#include "app/subtitle_cues.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// What a WAV run writes besides its events: subtitle files of its finals
// and the progress line. With none of them asked for, it changes nothing.
class WavRunOutputs {
 public:
  // `total_samples`: the length of the audio, when it is known before the run.
  WavRunOutputs(const RunSettings& settings, std::optional<std::uint64_t> total_samples);

  // The event sink of the run: `sink`, plus what the outputs need to see.
  // The outputs' own "error" events go to `sink` too. Called first.
  CaptionEventSink wrap(CaptionEventSink sink);
  // Before any audio is fed: false (after sending one "error" event) when a
  // subtitle file could not be written.
  bool prepare();
  // After each block fed. Same thread as the pipeline's start and stop.
  void fed(CaptionsPipeline& pipeline, std::size_t samples);
  // After the run: the last progress line and the subtitle files; false
  // (after sending one "error" event) when a file could not be written.
  bool finish();

 private:
  bool write_subtitles();
  void report_error(const std::string& message);

  const RunSettings settings_;
  CaptionEventSink errors_ = stdout_event_sink();
  std::size_t fed_samples_ = 0;
  std::shared_ptr<SubtitleCollector> subtitles_;
  std::shared_ptr<ProgressReport> progress_;
};

}  // namespace captions
