#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <mutex>
#include <vector>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"
#include "support/temp_dir.h"

// Translation through the real supervisor: the scripted stand-in for
// llama-server is launched as `llama_bin`, so the engine's own server
// start, HTTP streaming and outage handling run end to end.
namespace captions {
namespace {

using namespace captions::testing;

class ModelServer : public ServerPipelineTest {
 protected:
  void start(bool draft_translation) {
    EngineConfig config = test_config(nullptr);
    config.enable_translation = true;
    config.llama_bin = scripted_server_path();
    pipeline.set_draft_translation_enabled(draft_translation);
    ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  }
};

TEST_F(ModelServer, FinalIsTranslatedByTheLaunchedServer) {
  knobs.set("SCRIPTED_LLM_DELAY_MS", "50");
  start(false);
  pipeline.push_external_final("good morning", "en", 0, 1000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  const auto f = recorder.of<FinalEvent>()[0];
  EXPECT_EQ(f.translated_text, "[French] good morning");
  const auto deltas = recorder.of<TranslationDeltaEvent>();
  ASSERT_FALSE(deltas.empty());
  EXPECT_EQ(f.translated_text.rfind(deltas.back().text, 0), 0u);
  EXPECT_EQ(recorder.count("error"), 0u);
}

TEST_F(ModelServer, RequestFailuresAreReported) {
  knobs.set("SCRIPTED_LLM_FAIL", "1");
  start(true);
  pipeline.push_external_draft("draft one", "en", 0, 500);
  ASSERT_TRUE(recorder.wait_for_count("error", 1));
  pipeline.push_external_draft("draft one more", "en", 0, 600);
  pipeline.push_external_final("final one", "en", 0, 1000, 0);
  pipeline.push_external_final("final two", "en", 0, 2000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 2));
  // One for the drafts (the second may be overtaken by the finals), one per final.
  expect_errors(recorder, 3, "MT_REQUEST_FAILED", "status=500");
}

TEST_F(ModelServer, ServerDyingMidRunIsReportedOnceFinalsGoOnAndItIsLaunchedAgain) {
  // Dies while streaming its second answer, once: its successor serves.
  const TempDir dir;
  const std::string crash_mark = dir.file("crashed");
  knobs.set("SCRIPTED_LLM_EXIT_AFTER", "2");
  knobs.set("SCRIPTED_LLM_CRASH_MARK", crash_mark);
  // The successor answers its health 3 s after it starts: finals meet the outage.
  knobs.set("SCRIPTED_LLM_HEALTH_DELAY_MS", "3000");
  start(false);
  const auto count_down = [&] {
    std::size_t down = 0;
    for (const auto& e : recorder.of<ErrorEvent>()) {
      if (e.code == "MT_SERVER_DOWN") {
        ++down;
      } else {
        // The request cut off mid-stream, or sent before the exit was seen.
        EXPECT_EQ(e.code, "MT_REQUEST_FAILED");
      }
    }
    return down;
  };
  std::size_t finals = 0;
  const auto push_final = [&] {
    ++finals;
    pipeline.push_external_final("sentence " + std::to_string(finals), "en", 0,
                                 static_cast<std::int64_t>(finals) * 1000, 0);
    ASSERT_TRUE(recorder.wait_for_count("final", finals));
  };
  push_final();
  push_final();  // the server dies while streaming this one
  // The engine notices the exit when the process is gone; keep talking
  // until the successor translates.
  ASSERT_TRUE(wait_until("a final translated by the relaunched server", [&] {
    push_final();
    return !recorder.of<FinalEvent>().back().translated_text.empty();
  }));

  EXPECT_EQ(count_down(), 1u);
  const auto all = recorder.of<FinalEvent>();
  EXPECT_EQ(all[0].translated_text, "[French] sentence 1");
  // The request cut off mid-stream yields no translation, never a partial one.
  EXPECT_TRUE(all[1].translated_text.empty());
  EXPECT_GE(all.size(), 4u) << "finals went on during the relaunch";
  for (std::size_t i = 1; i + 1 < all.size(); ++i) EXPECT_TRUE(all[i].translated_text.empty()) << i;
  EXPECT_EQ(all.back().translated_text, "[French] sentence " + std::to_string(all.size()));
}

TEST_F(ModelServer, AbortingStopWhileStreamingReturnsPromptly) {
  knobs.set("SCRIPTED_LLM_DELAY_MS", "1500");
  knobs.set("SCRIPTED_LLM_CHUNK_CHARS", "1");
  start(false);
  pipeline.push_external_final("a slow sentence", "en", 0, 1000, 0);
  ASSERT_TRUE(recorder.wait_for_count("translation_delta", 1));
  const std::size_t before = recorder.events().size();
  const auto started = std::chrono::steady_clock::now();
  pipeline.stop(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  const auto events = recorder.events();
  for (std::size_t i = before; i < events.size(); ++i) {
    EXPECT_TRUE(events[i].type() != "final" && events[i].type() != "translation_delta" &&
                events[i].type() != "error")
        << events[i].to_json_line();
  }
}

// status() from another thread all through a start that waits for its
// server, a restart (which stops the first run) and a stop: not running with
// the server "starting" while a start is in progress, "up" while running,
// never anything in between.
TEST_F(ModelServer, StatusFromAnotherThreadThroughStartsAndStops) {
  knobs.set("SCRIPTED_LLM_HEALTH_DELAY_MS", "1000");
  std::atomic<bool> done{false};
  std::mutex seen_mutex;
  std::vector<PipelineStatus> seen;
  std::thread asker([&] {
    while (!done) {
      const PipelineStatus s = pipeline.status();
      {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(s);
      }
      // Asking all the time is what is tested; the pause only keeps the
      // record to a few thousand entries.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto seen_serving = [&] {
    std::lock_guard<std::mutex> lock(seen_mutex);
    return !seen.empty() && seen.back().running;
  };
  start(false);
  wait_until("the asker to see the run serving", seen_serving);
  start(false);
  wait_until("the asker to see the restarted run serving", seen_serving);
  pipeline.stop(false);
  done = true;
  asker.join();

  bool saw_starting = false;
  bool saw_up = false;
  for (const PipelineStatus& s : seen) {
    EXPECT_EQ(s.asr_high_server, ServerState::off);
    if (s.running) {
      EXPECT_NE(s.translation_server, ServerState::starting);
      saw_up = saw_up || s.translation_server == ServerState::up;
    } else {
      EXPECT_NE(s.translation_server, ServerState::up);
      saw_starting = saw_starting || s.translation_server == ServerState::starting;
    }
  }
  EXPECT_TRUE(saw_starting);
  EXPECT_TRUE(saw_up);
  EXPECT_EQ(pipeline.status().translation_server, ServerState::off);
  EXPECT_EQ(recorder.count("ready"), 2u);
}

}  // namespace
}  // namespace captions
