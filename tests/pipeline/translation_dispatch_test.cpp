/*
 * Checks which texts are sent for translation, what the requests contain, and how replies,
 * failures and cancellations show up as events. The fixture shares one ScriptedBackend with the
 * pipeline, so a test can slow it down, make it fail or take it away, even in the middle of a run.
 * Pushing a transcript does not wait for its translation; tests therefore wait for recorded events
 * or for the backend's call count before they go on, and often the next push is only meaningful
 * after such a wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// Translation of drafts and finals with a scripted backend, driven by
// external transcripts so every text is known.
namespace captions {
namespace {

using namespace captions::testing;

class TranslationDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
    backend = std::make_shared<ScriptedBackend>();
  }
  // Runs after skipped tests and failed assertions too, so stop(false) also meets a pipeline that
  // was never started or, after the aborting test, one already stopped.
  void TearDown() override { pipeline.stop(false); }

  void start(bool draft_translation) {
    pipeline.set_draft_translation_enabled(draft_translation);
    ASSERT_TRUE(pipeline.start(test_config(backend), recorder.sink()));
  }

  std::vector<TranslationDeltaEvent> deltas_for(std::uint64_t id) const {
    std::vector<TranslationDeltaEvent> out;
    for (const auto& e : recorder.of<TranslationDeltaEvent>()) {
      if (e.utterance_id == id) out.push_back(e);
    }
    return out;
  }

  // Needed where no event marks the moment: a draft whose translation is cancelled, or whose
  // failure was already reported, leaves nothing in the recorder to wait for. More than n calls
  // also satisfy it.
  bool wait_for_calls(int n) {
    return wait_until(std::to_string(n) + " translation calls", [&] { return backend->calls >= n; });
  }

  std::shared_ptr<ScriptedBackend> backend;
  EventRecorder recorder;
  // Declared last and so destroyed first, while the recorder that receives its events still
  // exists.
  CaptionsPipeline pipeline;
};

TEST_F(TranslationDispatch, FinalStreamsGrowingDeltasWhenDraftTranslationIsOff) {
  backend->piece_delay_ms = 60;  // 12 pieces: several 120 ms progress steps
  start(false);
  pipeline.push_external_final("good morning everyone here", "en", 0, 1000, 900);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));

  const auto f = recorder.of<FinalEvent>()[0];
  EXPECT_EQ(f.translated_text, "T:good morning everyone here");
  const auto deltas = deltas_for(1);
  // 12 pieces at 60 ms take about 720 ms, room for some six progress steps. Only two are demanded,
  // as the exact number depends on timing.
  ASSERT_GE(deltas.size(), 2u);
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    // A running delta carries the whole translation so far in `text` and leaves `delta` empty, so
    // a receiver replaces what it shows and does not append.
    EXPECT_TRUE(deltas[i].delta.empty());
    EXPECT_EQ(f.translated_text.rfind(deltas[i].text, 0), 0u) << "each is a prefix";
    if (i > 0) {
      EXPECT_GT(deltas[i].text.size(), deltas[i - 1].text.size());
    }
  }
  // The deltas precede the final.
  const auto events = recorder.events();
  // The index 0 cannot pass for a real position here, because at least two deltas were asserted
  // above.
  std::size_t last_delta = 0;
  std::size_t final_at = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].type() == "translation_delta") last_delta = i;
    if (events[i].type() == "final") final_at = i;
  }
  EXPECT_LT(last_delta, final_at);
  // The external final keeps its language and gets no speaker.
  EXPECT_EQ(f.source_lang, "en");
  EXPECT_TRUE(f.speaker_id.empty());
  // The call passed 0, 1000 and 900: the final starts at 1000, ends 250 ms later at 1250, and
  // keeps 900 as its end of speech.
  EXPECT_EQ(f.start_ms, 1000);
  EXPECT_EQ(f.end_ms, 1250);
  EXPECT_EQ(f.speech_end_ms, 900);
  EXPECT_GT(f.mt_total_ms, 0.0);
}

TEST_F(TranslationDispatch, DraftTranslationIsOneDeltaAndFinalsStreamNone) {
  start(true);
  pipeline.push_external_draft("good morning", "en", 0, 500);
  // The draft's translation must be finished before the final is pushed; otherwise the final would
  // overtake and cancel it, and there would be no delta to count.
  ASSERT_TRUE(recorder.wait_for_count("translation_delta", 1));
  pipeline.push_external_final("good morning everyone", "en", 0, 1500, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));

  const auto drafts = recorder.of<DraftEvent>();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].utterance_id, 1u);
  const auto deltas = deltas_for(1);
  ASSERT_EQ(deltas.size(), 1u) << "no running deltas for the final";
  EXPECT_EQ(deltas[0].text, "T:good morning");
  const auto final_event = recorder.of<FinalEvent>()[0];
  EXPECT_EQ(final_event.utterance_id, 1u);
  EXPECT_EQ(final_event.translated_text, "T:good morning everyone");
  ASSERT_EQ(backend->requests().size(), 2u);
  // The draft's request came first, so the reply limits can be checked by position: 160 tokens for
  // a draft, 220 for a final.
  EXPECT_EQ(backend->requests()[0].max_tokens, 160);
  EXPECT_EQ(backend->requests()[1].max_tokens, 220);
}

TEST_F(TranslationDispatch, FailedDraftsAreReportedOnceAndFailedFinalsEveryTime) {
  backend->fail = true;
  start(true);
  pipeline.push_external_draft("first draft words", "en", 0, 500);
  // Waiting for each call makes sure both drafts are really tried. Without it the next push could
  // replace or overtake a draft, and the error count would prove nothing about repeated failures.
  ASSERT_TRUE(wait_for_calls(1));
  pipeline.push_external_draft("first draft words again", "en", 0, 600);
  ASSERT_TRUE(wait_for_calls(2));
  pipeline.push_external_final("first final", "en", 0, 1000, 0);
  pipeline.push_external_final("second final", "en", 0, 2000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 2));

  // Four requests fail but three errors are expected: one for the two drafts together and one for
  // each final.
  expect_errors(recorder, 3, "MT_REQUEST_FAILED", "status=500");
  for (const auto& f : recorder.of<FinalEvent>()) EXPECT_TRUE(f.translated_text.empty());
}

TEST_F(TranslationDispatch, UnavailableBackendIsReportedOnceUntilItRecovers) {
  start(false);
  backend->ready = false;
  pipeline.push_external_final("one", "en", 0, 1000, 0);
  pipeline.push_external_final("two", "en", 0, 2000, 0);
  // The finals have to be through before the backend comes back, or a late one could still be
  // translated.
  ASSERT_TRUE(recorder.wait_for_count("final", 2));
  backend->ready = true;
  pipeline.push_external_final("three", "en", 0, 3000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 3));
  backend->ready = false;
  pipeline.push_external_final("four", "en", 0, 4000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 4));

  // "one" and "two" share a report, the success of "three" ends that outage, and "four" starts a
  // second one.
  expect_errors(recorder, 2, "MT_SERVER_DOWN", "local translation backend is unavailable");
  const auto finals = recorder.of<FinalEvent>();
  EXPECT_TRUE(finals[0].translated_text.empty());
  EXPECT_EQ(finals[2].translated_text, "T:three");
  EXPECT_TRUE(finals[3].translated_text.empty());
}

TEST_F(TranslationDispatch, SameLanguageIsNotTranslated) {
  start(false);
  // Changed after the start, so the new target has to apply to the next final of the running
  // pipeline.
  pipeline.set_target_lang("de");
  pipeline.push_external_final("guten Morgen", "de", 0, 1000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  const auto f = recorder.of<FinalEvent>()[0];
  EXPECT_TRUE(f.same_language_skipped);
  EXPECT_TRUE(f.translated_text.empty());
  EXPECT_EQ(f.mt_total_ms, 0.0);
  EXPECT_EQ(f.target_lang, "de");
  // The skip happens before the backend is asked, not by discarding a reply.
  EXPECT_EQ(backend->calls, 0);
}

TEST_F(TranslationDispatch, EarlierSentencesTravelAsContext) {
  start(false);
  pipeline.push_external_final("first sentence", "en", 0, 1000, 0);
  pipeline.push_external_final("second sentence", "en", 0, 2000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 2));
  const auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[0].messages.size(), 1u);
  // Three messages are the first sentence's prompt, its reply and then the new prompt. The first
  // prompt is repeated word for word.
  ASSERT_EQ(requests[1].messages.size(), 3u);
  EXPECT_EQ(requests[1].messages[0].role, "user");
  EXPECT_EQ(requests[1].messages[0].content, requests[0].messages[0].content);
  EXPECT_EQ(requests[1].messages[1].role, "assistant");
  EXPECT_EQ(requests[1].messages[1].content, "T:first sentence");
}

TEST_F(TranslationDispatch, DraftOvertakenByItsFinalIsCancelledWithoutDelta) {
  backend->piece_delay_ms = 300;
  start(true);
  pipeline.push_external_draft("a draft that will be overtaken", "en", 0, 500);
  // Makes sure the draft is already being translated, so that the final has to cancel it and not
  // merely drop it from the queue.
  ASSERT_TRUE(wait_for_calls(1));
  pipeline.push_external_final("the final words", "en", 0, 1000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  // Finals send no running deltas while draft translation is on, so any delta here would be the
  // cancelled draft's.
  EXPECT_TRUE(deltas_for(1).empty());
  EXPECT_EQ(recorder.of<FinalEvent>()[0].translated_text, "T:the final words");
}

TEST_F(TranslationDispatch, AbortingStopBreaksOffAStreamingTranslation) {
  backend->piece_delay_ms = 2000;  // about a minute for the whole reply
  start(false);
  pipeline.push_external_final("a sentence that streams slowly", "en", 0, 1000, 0);
  ASSERT_TRUE(wait_for_calls(1));
  // Taken while the reply is streaming, so the loop below looks only at events that came with or
  // after the stop.
  const std::size_t before = recorder.events().size();
  const auto started = std::chrono::steady_clock::now();
  pipeline.stop(false);
  // The full reply would take about a minute; finishing within 20 s is possible only if it is
  // broken off, and still leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_GE(backend->cancels, 1);
  const auto events = recorder.events();
  // The abandoned sentence must vanish quietly: neither sent as an untranslated final nor reported
  // as a failed request.
  for (std::size_t i = before; i < events.size(); ++i) {
    EXPECT_NE(events[i].type(), "final");
    EXPECT_NE(events[i].type(), "translation_delta");
    EXPECT_NE(events[i].type(), "error");
  }
}

}  // namespace
}  // namespace captions
