#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

namespace captions {
namespace {

using namespace captions::testing;

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
};

TEST(LifecycleWithoutModels, FailedStartEmitsOneErrorAndRunsNothing) {
  EventRecorder events;
  CaptionsPipeline pipeline;
  EngineConfig config;
  config.models_dir = "/nonexistent/models";
  config.llama_bin = "/nonexistent/llama-server";
  EXPECT_FALSE(pipeline.start(config, events.sink()));
  EXPECT_FALSE(pipeline.is_running());
  const auto all = events.events();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].type(), "error");
  const ErrorEvent error = event_as<ErrorEvent>(all[0]);
  EXPECT_EQ(error.code, "ASR_INIT_FAILED");
  EXPECT_EQ(error.message, "missing VAD model: /nonexistent/models/silero_vad_v5.onnx");
  EXPECT_GT(all[0].ts_ms(), 0);

  const std::vector<float> audio(16000, 0.1f);
  pipeline.push_audio(audio.data(), audio.size());
  pipeline.push_external_final("hello", "en", 0, 0, 0);
  pipeline.stop(true);
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_TRUE(no_child_processes());
}

TEST(LifecycleWithoutModels, StopWithoutStartEmitsNothing) {
  CaptionsPipeline pipeline;
  pipeline.stop(false);
  pipeline.stop(true);
  EXPECT_FALSE(pipeline.is_running());
}

// A second acquisition is refused even to the caller that already holds the turn, so every
// successful acquire needs its release before the next one.
TEST(LifecycleWithoutModels, GpuTurnsAreAvailableWithoutARun) {
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.acquire_gpu_for_tts(1000));
  EXPECT_FALSE(pipeline.tts_should_yield_gpu(100000)) << "no translation is waiting";
  EXPECT_FALSE(pipeline.acquire_gpu_for_tts(50)) << "held by the first acquisition";
  pipeline.release_gpu_for_tts();
  EXPECT_TRUE(pipeline.yield_gpu_to_translation(1000));
  pipeline.release_gpu_for_tts();
}

TEST_F(Lifecycle, StartEmitsReadyAndStopEndsTheRun) {
  EventRecorder events;
  CaptionsPipeline pipeline;
  EngineConfig config = test_config(nullptr);
  config.target_lang = "de";
  ASSERT_TRUE(pipeline.start(config, events.sink()));
  EXPECT_TRUE(pipeline.is_running());
  const auto ready = events.of<ReadyEvent>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].target_lang, "de");
  pipeline.stop(false);
  EXPECT_FALSE(pipeline.is_running());
}

TEST_F(Lifecycle, InjectedBackendThatIsNotReadyFailsTheStart) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->ready = false;
  EventRecorder events;
  CaptionsPipeline pipeline;
  EXPECT_FALSE(pipeline.start(test_config(backend), events.sink()));
  const auto all = events.events();
  ASSERT_EQ(all.size(), 1u);
  const ErrorEvent error = event_as<ErrorEvent>(all[0]);
  EXPECT_EQ(error.code, "MT_BACKEND_NOT_READY");
  EXPECT_EQ(error.message, "injected translation backend is not ready");
  EXPECT_FALSE(pipeline.is_running());
}

TEST_F(Lifecycle, TranslationServerThatCannotStartFailsAndLeavesNoChild) {
  EventRecorder events;
  CaptionsPipeline pipeline;
  EngineConfig config = test_config(nullptr);
  config.enable_translation = true;
  config.llama_bin = "/nonexistent/llama-server";
  EXPECT_FALSE(pipeline.start(config, events.sink()));
  const auto all = events.events();
  ASSERT_EQ(all.size(), 1u);
  const ErrorEvent error = event_as<ErrorEvent>(all[0]);
  EXPECT_EQ(error.code, "MT_SERVER_FAILED");
  EXPECT_NE(error.message.find("exit=127"), std::string::npos) << error.message;
  EXPECT_FALSE(pipeline.is_running());
  EXPECT_TRUE(no_child_processes());
}

TEST_F(Lifecycle, FailedSpeechServerStopsTheTranslationServerStartedBeforeIt) {
  // A models directory like the generated one, but without the
  // high-accuracy speech model: its server exits at once.
  const ModelsCopy models({"Qwen3-ASR-1.7B-Q8_0.gguf"});
  EventRecorder events;
  CaptionsPipeline pipeline;
  EngineConfig config = test_config(nullptr);
  config.models_dir = models.dir();
  config.tier = "high";
  config.enable_translation = true;
  config.llama_bin = scripted_server_path();
  EXPECT_FALSE(pipeline.start(config, events.sink()));
  const auto all = events.events();
  ASSERT_EQ(all.size(), 1u);
  const ErrorEvent error = event_as<ErrorEvent>(all[0]);
  EXPECT_EQ(error.code, "ASR_HIGH_SERVER_FAILED");
  EXPECT_NE(error.message.find("exited before becoming healthy"), std::string::npos);
  EXPECT_TRUE(no_child_processes()) << "the translation server must be stopped";
}

// Page faults of the children this process has reaped: they grow exactly
// when a child ran (here, a launched model server) and was stopped.
long reaped_children_faults() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// The model servers are launched before the speech models load, so that both
// come up at once. When the models then fail, that is the one error, and the
// start does not wait for a server still loading; nothing is left running.
TEST_F(Lifecycle, FailedModelsAreReportedWhileTheServerStillLoadsAndStopIt) {
  const ModelsCopy models({"silero_vad_v5.onnx"});
  ScriptedServerKnobs knobs;
  knobs.set("SCRIPTED_LLM_HEALTH_DELAY_MS", "120000");  // loading for longer than any start waits
  EventRecorder events;
  CaptionsPipeline pipeline;
  EngineConfig config = test_config(nullptr);
  config.models_dir = models.dir();
  config.enable_translation = true;
  config.llama_bin = scripted_server_path();
  const long faults_before = reaped_children_faults();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(pipeline.start(config, events.sink()));
  // Far below the 45 s a server may take: the failed load ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  const auto all = events.events();
  ASSERT_EQ(all.size(), 1u);
  const ErrorEvent error = event_as<ErrorEvent>(all[0]);
  EXPECT_EQ(error.code, "ASR_INIT_FAILED");
  EXPECT_EQ(error.message, "missing VAD model: " + models.path("silero_vad_v5.onnx"));
  EXPECT_GT(reaped_children_faults(), faults_before) << "the translation server was launched first";
  EXPECT_TRUE(no_child_processes());
}

TEST_F(Lifecycle, SecondStartRestartsWithFreshIdsThroughTheNewSink) {
  EventRecorder first;
  EventRecorder second;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(nullptr), first.sink()));
  pipeline.push_external_final("first run", "en", 0, 1000, 0);
  pipeline.push_external_final("still first", "en", 0, 2000, 0);
  ASSERT_TRUE(first.wait_for_count("final", 2));

  ASSERT_TRUE(pipeline.start(test_config(nullptr), second.sink()));
  pipeline.push_external_final("second run", "en", 0, 1000, 0);
  ASSERT_TRUE(second.wait_for_count("final", 1));
  pipeline.stop(false);

  EXPECT_EQ(first.count("ready"), 1u);
  EXPECT_EQ(second.count("ready"), 1u);
  EXPECT_EQ(second.events().front().type(), "ready");
  EXPECT_EQ(second.of<FinalEvent>()[0].utterance_id, 1u);
  EXPECT_EQ(second.of<FinalEvent>()[0].source_text, "second run");
  for (const auto& e : second.of<FinalEvent>()) EXPECT_NE(e.source_text, "first run");
}

// A caller that feeds faster than real time waits for the worker after each
// block; the wait must cover the job the worker already took off the queue,
// not only what is still queued.
TEST_F(Lifecycle, WaitForQueuedUtterancesCoversTheJobInWork) {
  auto backend = std::make_shared<ScriptedBackend>();
  backend->piece_delay_ms = 100;  // a translation streaming for about a second
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  pipeline.set_draft_translation_enabled(false);
  ASSERT_TRUE(pipeline.start(test_config(backend), recorder.sink()));
  pipeline.push_external_final("good morning everyone here", "en", 0, 1000, 900);
  // Streaming means the worker holds the job and the queue is empty.
  ASSERT_TRUE(wait_until("the translation to stream", [&] { return backend->streaming.load(); }));

  ASSERT_TRUE(pipeline.wait_for_queued_utterances());
  EXPECT_EQ(recorder.count("final"), 1u) << "returned while the worker was still on the utterance";
  pipeline.stop(false);
}

}  // namespace
}  // namespace captions
