#include <gtest/gtest.h>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// With re-recognition on, a recogniser endpoint can come while the voice
// detector still hears speech (a short pause); the segment that follows
// carries the draft as its text, so the words decoded after the endpoint
// must join the draft rather than replace it.
namespace captions {
namespace {

using namespace captions::testing;

TEST(EndpointCarry, WordsBeforeAnEndpointInsideSpeechStayInTheDraft) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  // Two sentences with a 0.36 s pause: long enough for the recogniser's
  // endpoint, too short for the detector to close the segment.
  const std::vector<float> speech = load_speech("en_two_sentences.wav");
  std::vector<float> audio(speech.begin(), speech.begin() + 3560 * 16);
  const std::vector<float> pause = silence(0.36);
  audio.insert(audio.end(), pause.begin(), pause.end());
  audio.insert(audio.end(), speech.begin() + 5080 * 16, speech.end());
  const std::vector<float> tail = silence(2.0);
  audio.insert(audio.end(), tail.begin(), tail.end());

  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  push_in_blocks(pipeline, audio);
  pipeline.stop(true);

  bool carried = false;
  for (const auto& e : recorder.of<DraftEvent>()) {
    carried = carried || e.source_text.rfind("alpha bravo charlie delta echo foxtrot", 0) == 0;
  }
  EXPECT_TRUE(carried) << "the second sentence's drafts lost the first sentence's words";
  EXPECT_EQ(recorder.count("final"), 1u);
}

// Drafts of a language the streaming recogniser does not cover are not
// shown, so an endpoint then carries none: the words drafted before the
// user chose such a language must not become the text of the speech after.
TEST(EndpointCarry, NothingIsCarriedWhileTheLanguageIsUncovered) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  const std::vector<float> speech = load_speech("en_two_sentences.wav");
  EngineConfig config = test_config(nullptr);
  // Makes the offline recogniser's "hello world" a hotword dump, so each
  // final shows the text its utterance was committed with.
  config.hotwords = {"hello", "hell", "ello", "world"};
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  push_in_blocks(pipeline, std::vector<float>(speech.begin(), speech.begin() + 3560 * 16));
  ASSERT_GT(recorder.count("draft"), 0u);
  pipeline.set_source_lang("ja");
  // The pause brings the recogniser's endpoint inside the detector's
  // speech; the run stops while the second sentence is still going on.
  push_in_blocks(pipeline, silence(0.36));
  push_in_blocks(pipeline, std::vector<float>(speech.begin() + 5080 * 16, speech.begin() + 6080 * 16));
  pipeline.stop(true);

  for (const auto& f : recorder.of<FinalEvent>()) {
    EXPECT_EQ(f.source_text.find("alpha"), std::string::npos) << f.source_text;
  }
}

}  // namespace
}  // namespace captions
