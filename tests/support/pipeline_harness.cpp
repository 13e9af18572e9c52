/*
 * Gives in-process engine tests their audio, a predictable translator and a way to wait for
 * events. Events arrive through the recorder's sink, are stored under its mutex and wake waiting
 * test threads, so a test can push audio, wait for a count and then inspect copies. The scripted
 * backend echoes the source sentence in pieces and keeps each request, while its atomics let a
 * test steer a running call. The server knobs live in the process environment, so they are shared
 * by the whole test program.
 */
#include "support/pipeline_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/protocol_schemas.h"

namespace captions::testing {

std::vector<float> load_speech(const std::string& name) {
  std::vector<float> samples = read_speech(name);
  if (samples.empty()) throw std::runtime_error("no PCM data in " + name);
  return samples;
}

// The returned function holds a bare pointer to this recorder, so the recorder must outlive
// whatever emits into it.
CaptionEventSink EventRecorder::sink() {
  return [this](const CaptionEvent& event) {
    // What a host would read: the event's line, checked against the schema.
    parse_event_line(event.to_json_line());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(event);
    }
    cv_.notify_all();
  };
}

std::vector<CaptionEvent> EventRecorder::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::size_t EventRecorder::count(std::string_view type) const {
  std::size_t n = 0;
  // events() hands back a copy, so the counting runs without the lock.
  for (const auto& e : events()) n += e.type() == type ? 1 : 0;
  return n;
}

bool EventRecorder::wait_for(const std::function<bool(const std::vector<CaptionEvent>&)>& done,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // `done` runs with mutex_ held. It must look only at the vector it is given: calling events(),
  // count() or of() on the same recorder would lock the mutex twice.
  return cv_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool EventRecorder::wait_for_count(std::string_view type, std::size_t n,
                                   std::chrono::milliseconds timeout) const {
  // Counts by hand instead of calling count(), which would take the mutex that wait_for already
  // holds.
  return wait_for(
      [&](const std::vector<CaptionEvent>& events) {
        std::size_t seen = 0;
        for (const auto& e : events) seen += e.type() == type ? 1 : 0;
        return seen >= n;
      },
      timeout);
}

void EventRecorder::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

std::uint64_t utterance_id_of(const CaptionEvent& event) {
  return std::visit(
      [](const auto& e) -> std::uint64_t {
        // Decided at compile time for each event type, so a new type with an utterance_id member
        // is picked up without a change here.
        if constexpr (requires { e.utterance_id; }) {
          return e.utterance_id;
        } else {
          return 0;
        }
      },
      event.body());
}

std::string prompt_source(const std::string& prompt) {
  // The last blank line counts: "Translate.\n\nHello" gives "Hello", and a prompt without one is
  // returned whole.
  const std::size_t at = prompt.rfind("\n\n");
  return at == std::string::npos ? prompt : prompt.substr(at + 2);
}

TranslationResult ScriptedBackend::translate(
    const TranslationRequest& request, const std::function<void(const std::string&)>& on_delta,
    const std::function<bool()>& cancelled) {
  ++calls;
  // Forgets a cancel() meant for an earlier call; only one that arrives after this point ends the
  // new stream.
  cancel_now_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  TranslationResult result;
  // Checked after the request is stored, so failed calls also show up in `calls` and requests().
  // Setting `fail` during streaming affects the next call only.
  if (fail) {
    result.error = "status=500";
    return result;
  }
  const std::string source =
      request.messages.empty() ? std::string() : prompt_source(request.messages.back().content);
  const std::string reply = "T:" + source;
  // At least one byte per piece, or the loop below would not advance. With the default of 3,
  // "T:hello" is sent as "T:h", "ell", "o".
  const std::size_t step = static_cast<std::size_t>(std::max(1, piece_chars.load()));
  streaming = true;
  std::string so_far;
  for (std::size_t at = 0; at < reply.size(); at += step) {
    // Poll often so a cancel is seen promptly even with long pauses.
    for (int waited = 0; waited < piece_delay_ms; waited += 5) {
      if (cancel_now_ || (cancelled && cancelled())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The two ways to stop give different results: cancel() looks like a lost connection, with an
    // error and `cancelled` false, while the caller's own callback sets `cancelled` and no error.
    // Pieces already passed to on_delta are not taken back.
    if (cancel_now_ || (cancelled && cancelled())) {
      streaming = false;
      result.cancelled = !cancel_now_;
      if (cancel_now_) result.error = "status=-1 (connect_failed)";
      return result;
    }
    const std::string piece = reply.substr(at, step);
    if (result.first_token_ms == 0.0) result.first_token_ms = 1.0;
    so_far += piece;
    if (on_delta) on_delta(piece);
  }
  streaming = false;
  result.ok = true;
  result.text = so_far;
  return result;
}

void ScriptedBackend::cancel() {
  ++cancels;
  cancel_now_ = true;
}

std::vector<TranslationRequest> ScriptedBackend::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

EngineConfig test_config(std::shared_ptr<ITranslationBackend> backend) {
  EngineConfig config;
  config.models_dir = models_dir();
  config.threads = 2;
  config.target_lang = "fr";
  // Must be read before the next line moves the pointer away.
  config.enable_translation = backend != nullptr;
  config.translation_backend = std::move(backend);
  return config;
}

void push_in_blocks(CaptionsPipeline& pipeline, const std::vector<float>& samples,
                    std::size_t block) {
  for (std::size_t at = 0; at < samples.size(); at += block) {
    pipeline.push_audio(samples.data() + at, std::min(block, samples.size() - at));
  }
}

void push_until_finals(CaptionsPipeline& pipeline, const EventRecorder& recorder,
                       const std::vector<float>& samples, double pause_s, std::size_t finals) {
  // Seconds to samples at 16 kHz: 1.5 s cuts at 24000. The min keeps a pause beyond the end of the
  // speech within the vector.
  const std::size_t cut = std::min(samples.size(), static_cast<std::size_t>(pause_s * 16000.0));
  push_in_blocks(pipeline, std::vector<float>(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut)));
  // A timeout is recorded as a failure but does not stop the function, so the pipeline still gets
  // the rest of the audio.
  EXPECT_TRUE(recorder.wait_for_count("final", finals));
  push_in_blocks(pipeline, std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(cut), samples.end()));
}

void expect_errors(const EventRecorder& recorder, std::size_t count, const std::string& code,
                   const std::string& message) {
  const auto errors = recorder.of<ErrorEvent>();
  EXPECT_EQ(errors.size(), count);
  for (const auto& e : errors) {
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
  }
}

namespace {
// A knob has to be listed here to be cleared; set() accepts other names too, and those would leak
// into later tests.
const char* const kScriptedServerKnobs[] = {
    "SCRIPTED_LLM_REPLY",       "SCRIPTED_LLM_CHUNK_CHARS", "SCRIPTED_LLM_DELAY_MS",
    "SCRIPTED_LLM_FAIL",        "SCRIPTED_LLM_EXIT_AFTER",  "SCRIPTED_LLM_HEALTH_DELAY_MS",
    "SCRIPTED_LLM_ASR_TEXT",    "SCRIPTED_LLM_LOG",         "SCRIPTED_LLM_CRASH_MARK",
    "SCRIPTED_LLM_ERROR_AFTER", "SCRIPTED_LLM_ASR_LANG",   "SCRIPTED_LLM_ASR_RETRY_TEXT",
    "SCRIPTED_LLM_ASR_PLAN",    "SCRIPTED_LLM_LOADING_FILE"};

void clear_knobs() {
  for (const char* knob : kScriptedServerKnobs) unsetenv(knob);
}
}  // namespace

ScriptedServerKnobs::ScriptedServerKnobs() { clear_knobs(); }
ScriptedServerKnobs::~ScriptedServerKnobs() { clear_knobs(); }

void ScriptedServerKnobs::set(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

}  // namespace captions::testing
