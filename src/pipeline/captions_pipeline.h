#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pipeline_status.h"
#include "protocol/run_settings.h"
#include "translation/glossary.h"

namespace captions {

class CaptionEvent;
struct EngineConfig;

// Receives every event of a run. Called with the pipeline's emit lock held,
// one event at a time; it must not call back into the pipeline.
using CaptionEventSink = std::function<void(const CaptionEvent&)>;

// The engine: live audio in, drafts, finals, translations and speaker labels
// out through the event sink given to `start`.
//
// `start`, `stop`, the destructor and the audio pushes must be called from one
// thread at a time; `status` from any. The setters and external transcripts
// may be called at any time; settings survive `stop` and apply to the next
// run, except those that `start` takes from its configuration (languages,
// audio source, hotwords, glossary, speaker limit).

class CaptionsPipeline {
 public:
  CaptionsPipeline();
  ~CaptionsPipeline();
  CaptionsPipeline(const CaptionsPipeline&) = delete;
  CaptionsPipeline& operator=(const CaptionsPipeline&) = delete;

  // Loads the models, launches the model servers and the worker, then emits
  // "ready". On failure emits one "error", leaves nothing running and returns
  // false. A running engine is stopped first (without flushing).
  bool start(const EngineConfig& config, CaptionEventSink sink);
  // flush = true finishes the open speech and everything queued before
  // returning; false abandons it.
  void stop(bool flush);
  bool is_running() const;
  // A snapshot of the run's progress and model servers; cheap, never waits
  // for the worker. Any thread, also while `start`, `stop` or `flush` run on
  // another: during a start it says not running, with the model servers the
  // start launches "starting".
  PipelineStatus status();
  // Finishes the open speech and everything queued (translations included)
  // without ending the run: audio pushed afterwards starts new utterances.
  // True once all of it was emitted, or at once when not running; false
  // when the interrupt check cut the wait short.
  bool flush();
  // Waits until the worker has finished every utterance queued so far (and
  // whatever job it is on). True once so, or at once when nothing is queued;
  // false when the interrupt check cut the wait short. Lets a caller that
  // pushes faster than real time keep the worker from falling behind.
  bool wait_for_queued_utterances();

  // Asked, on the calling thread, while `start` loads the models and waits
  // for its model servers and while `flush` waits. When it says yes, `start`
  // rolls back as on a failure but emits no error, and returns false; `flush`
  // returns false. None by default.
  void set_interrupt_check(std::function<bool()> check);

  // 16 kHz mono audio. Ignored while not running.
  void push_audio(const float* samples, std::size_t count);
  void push_pcm16(const std::int16_t* samples, std::size_t count);
  // Two aligned tracks: the computer's playback and the local microphone.
  void push_dual_audio(const float* system, const float* mic, std::size_t count);
  void push_dual_pcm16(const std::int16_t* system, const std::int16_t* mic,
                       std::size_t count);

  // Live settings.
  void set_audio_source(std::string source);
  void set_max_speakers(std::uint64_t max_speakers);
  void recluster_speakers(std::uint64_t max_speakers);
  void update_glossary(std::vector<std::string> hotwords,
                       std::vector<GlossaryEntry> glossary);
  void set_target_lang(std::string lang);
  void set_source_lang(std::string lang);
  void set_draft_translation_enabled(bool enabled);
  void set_hold_unfinished_at_pause(bool enabled);
  void set_commit_sentence_at_short_pause(bool enabled);
  void set_clause_break_after_ms(std::int64_t ms);

  // Transcripts recognised outside the pipeline (stream milliseconds; 0 or
  // less means "now").
  void push_external_draft(const std::string& text, const std::string& language,
                           std::int64_t start_ms, std::int64_t end_ms);
  void push_external_final(const std::string& text, const std::string& language,
                           std::int64_t start_ms, std::int64_t end_ms,
                           std::int64_t speech_end_ms);

  // Turn-taking on the GPU with a speech-synthesis engine of the embedding
  // program. Callable whether or not the pipeline runs.
  bool acquire_gpu_for_tts(int timeout_ms);
  void release_gpu_for_tts();
  bool yield_gpu_to_translation(int timeout_ms);
  bool tts_should_yield_gpu(std::int64_t elapsed_ms);

 private:
  friend struct PipelineInternals;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace captions
