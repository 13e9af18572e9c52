#pragma once

// Shared pieces of the in-process engine tests: an event recorder that the
// test thread can wait on, a scripted translation backend, test speech and
// a configuration pointing at the generated models.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"
#include "support/fixtures.h"
#include "support/wait.h"
#include "translation/translation_backend.h"

namespace captions::testing {

using namespace std::chrono_literals;

// 16 kHz mono samples of a generated speech file, as floats; throws when
// the file holds none.
std::vector<float> load_speech(const std::string& name);

class EventRecorder {
 public:
  CaptionEventSink sink();
  std::vector<CaptionEvent> events() const;
  // The events of one type, as their records.
  template <class Event>
  std::vector<Event> of() const {
    std::vector<Event> out;
    for (const CaptionEvent& e : events()) {
      if (const auto* typed = e.get_if<Event>()) out.push_back(*typed);
    }
    return out;
  }
  std::size_t count(std::string_view type) const;
  // Waits until `done` holds for the recorded events.
  bool wait_for(const std::function<bool(const std::vector<CaptionEvent>&)>& done,
                std::chrono::milliseconds timeout = kDefaultWait) const;
  bool wait_for_count(std::string_view type, std::size_t n,
                      std::chrono::milliseconds timeout = kDefaultWait) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<CaptionEvent> events_;
};

// The utterance id an event is about; 0 for an event of no utterance.
std::uint64_t utterance_id_of(const CaptionEvent& event);

// The event's record; a test failure (and an empty record) when the event
// is of another type.
template <class Event>
Event event_as(const CaptionEvent& event) {
  const auto* typed = event.get_if<Event>();
  if (typed == nullptr) ADD_FAILURE() << "a \"" << event.type() << "\" event, not \"" << Event::kType << "\"";
  return typed != nullptr ? *typed : Event{};
}

// A translation backend with deterministic output: "<target>:<source>",
// streamed in pieces, optionally slow, failing or not ready.
class ScriptedBackend : public ITranslationBackend {
 public:
  std::atomic<bool> ready{true};
  std::atomic<bool> fail{false};
  std::atomic<int> piece_delay_ms{0};
  std::atomic<int> piece_chars{3};
  std::atomic<int> calls{0};
  std::atomic<int> cancels{0};
  // Set while a translate call is inside its streaming loop.
  std::atomic<bool> streaming{false};

  bool is_ready() override { return ready; }
  TranslationResult translate(const TranslationRequest& request,
                              const std::function<void(const std::string&)>& on_delta,
                              const std::function<bool()>& cancelled) override;
  void cancel() override;
  void shutdown() override {}

  std::vector<TranslationRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<TranslationRequest> requests_;
  std::atomic<bool> cancel_now_{false};
};

// A configuration on the generated models with the given backend (null:
// translation switched off).
EngineConfig test_config(std::shared_ptr<ITranslationBackend> backend);

// Feeds audio in 100 ms blocks, as the host does.
void push_in_blocks(CaptionsPipeline& pipeline, const std::vector<float>& samples,
                    std::size_t block = 1600);

// Expects exactly `count` error events, all with this code and message.
void expect_errors(const EventRecorder& recorder, std::size_t count, const std::string& code,
                   const std::string& message);

// The knobs of the scripted stand-in for llama-server: environment
// variables that its children inherit. All knobs are cleared on
// construction and destruction.
class ScriptedServerKnobs {
 public:
  ScriptedServerKnobs();
  ~ScriptedServerKnobs();
  ScriptedServerKnobs(const ScriptedServerKnobs&) = delete;
  ScriptedServerKnobs& operator=(const ScriptedServerKnobs&) = delete;
  void set(const char* name, const std::string& value);
};

// A pipeline whose model servers are the scripted stand-in: skipped without
// the generated fixtures; on tear-down the pipeline is stopped and no server
// may outlive it.
class ServerPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
  void TearDown() override {
    pipeline.stop(false);
    EXPECT_TRUE(no_child_processes()) << "a server outlived the pipeline";
  }

  ScriptedServerKnobs knobs;
  EventRecorder recorder;
  CaptionsPipeline pipeline;
};

// Feeds audio up to `pause_s` seconds, waits until `finals` final events
// were recorded, then feeds the rest: the worker plans the first utterance
// while the stream is still close to it (a stream far ahead makes it skip
// re-recognition), however loaded the machine is.
void push_until_finals(CaptionsPipeline& pipeline, const EventRecorder& recorder,
                       const std::vector<float>& samples, double pause_s, std::size_t finals);

// The source sentence of a translation prompt: what follows its last blank
// line.
std::string prompt_source(const std::string& prompt);

}  // namespace captions::testing
