/*
 * Feeds generated recordings into a started CaptionsPipeline and checks what its sink records: the
 * order of draft, final and metrics events, utterance times, channel and speaker labels, and the
 * cut between two voices. A test pushes 16 kHz samples, stops the pipeline and then reads the
 * recorder. stop(true) turns speech that is still open into finals before it returns, so nothing
 * has to be waited for; the one test that uses stop(false) waits for its finals first. Only that
 * test passes a translation backend.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// Speech through the real runtime and generated models, with re-recognition
// on (the standard tier).
namespace captions {
namespace {

using namespace captions::testing;

class SpeechFlow : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so no test goes on to load a recording that
  // is not there.
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // The added silence lets the last segment close by itself. The first test depends on this, since
  // it waits for both finals before any stop.
  std::vector<float> speech_then_silence(const std::string& name, double seconds) {
    std::vector<float> audio = load_speech(name);
    const std::vector<float> tail = silence(seconds);
    audio.insert(audio.end(), tail.begin(), tail.end());
    return audio;
  }
};

// Index of the first event of `type` with `id` at or after `from`.
std::size_t find_event(const std::vector<CaptionEvent>& events, const std::string& type,
                       std::uint64_t id, std::size_t from = 0) {
  // An id of 0 matches every utterance; real ids start at 1, so the two cannot be confused.
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].type() == type && (id == 0 || utterance_id_of(events[i]) == id)) return i;
  }
  // Not found is events.size(), so positions can be compared directly, but a result must be
  // checked before it is used as an index.
  return events.size();
}

TEST_F(SpeechFlow, DraftsThenRefinedFinalThenMetricsPerUtterance) {
  auto backend = std::make_shared<ScriptedBackend>();
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(backend), recorder.sink()));
  // The first sentence's segment closes at about 4.1 s.
  push_until_finals(pipeline, recorder, speech_then_silence("en_two_sentences.wav", 2.0), 4.5, 1);
  // Both finals have to be in before the stop below, which is not the flushing one.
  ASSERT_TRUE(recorder.wait_for_count("final", 2));
  pipeline.stop(false);

  const auto events = recorder.events();
  for (std::uint64_t id : {1u, 2u}) {
    SCOPED_TRACE(id);
    const std::size_t draft = find_event(events, "draft", id);
    const std::size_t final_at = find_event(events, "final", id);
    // A missing draft would give events.size(), which is never below the final's position, so it
    // fails here too.
    ASSERT_LT(draft, final_at) << "drafts carry the id the final gets";
    const std::size_t metrics = find_event(events, "metrics", 0, final_at);
    // This also catches a missing final: the search would then start and end at events.size(), and
    // the test stops before events[final_at] is read.
    ASSERT_LT(metrics, events.size());
    EXPECT_GE(events[metrics].get_if<MetricsEvent>()->asr_rtf, 0.0);

    const FinalEvent& f = *events[final_at].get_if<FinalEvent>();
    EXPECT_EQ(f.source_text, "hello world");  // the offline recogniser's text
    EXPECT_TRUE(f.refined);
    EXPECT_FALSE(f.guard_fallback);
    EXPECT_EQ(f.translated_text, "T:hello world");
    EXPECT_EQ(f.target_lang, "fr");
    EXPECT_EQ(f.speaker_channel, "remote");
    EXPECT_FALSE(f.speaker_id.empty());
    EXPECT_GT(f.end_ms, f.start_ms);
    EXPECT_EQ(f.speech_end_ms, f.end_ms);
    EXPECT_GT(f.committed_ts_ms, 0);
    EXPECT_GT(f.mt_total_ms, 0.0);
  }
  const auto finals = recorder.of<FinalEvent>();
  // Speech spans 1.00-3.56 s and 5.08-7.76 s.
  EXPECT_NEAR(static_cast<double>(finals[0].start_ms), 1000.0, 400.0);
  EXPECT_NEAR(static_cast<double>(finals[0].end_ms), 3560.0, 400.0);
  EXPECT_NEAR(static_cast<double>(finals[1].start_ms), 5080.0, 400.0);
  EXPECT_EQ(recorder.count("error"), 0u);
}

TEST_F(SpeechFlow, FlushingStopTurnsOpenSpeechIntoFinalsBeforeReturning) {
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  std::vector<float> audio = load_speech("en_two_sentences.wav");
  // The second sentence spans 5.08-7.76 s, so at 7 s about 1.9 s of it has been heard and its end
  // has not.
  audio.resize(16000 * 7);  // stop in the middle of the second sentence
  push_in_blocks(pipeline, audio);
  pipeline.stop(true);

  // Read without a wait on purpose: both finals must have been recorded by the time stop(true)
  // returned.
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].utterance_id, 1u);
  EXPECT_EQ(finals[1].utterance_id, 2u);
  // Without a backend the final is still sent, just with no translation.
  EXPECT_TRUE(finals[1].translated_text.empty());
  EXPECT_FALSE(pipeline.is_running());
}

TEST_F(SpeechFlow, SilenceProducesNoEvents) {
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  push_in_blocks(pipeline, load_speech("silence_3s.wav"));
  pipeline.stop(true);
  // Any type but "ready" fails, so silence may not lead to a draft, a final, metrics or an error.
  for (const auto& e : recorder.events()) EXPECT_EQ(e.type(), "ready");
}

TEST_F(SpeechFlow, DualTracksLabelTheLocalUserAndTheRemoteSide) {
  const std::vector<float> speech = speech_then_silence("m3_other_sentence.wav", 1.5);
  // The tracks must be equally long, because one offset and one count serve both pointers below.
  const std::vector<float> quiet(speech.size(), 0.0f);
  struct Case {
    bool speech_on_mic;
    const char* channel;
  };
  for (const Case& c : {Case{true, "me"}, Case{false, "remote"}}) {
    SCOPED_TRACE(c.channel);
    EventRecorder recorder;
    CaptionsPipeline pipeline;
    ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
    const std::vector<float>& system = c.speech_on_mic ? quiet : speech;
    const std::vector<float>& mic = c.speech_on_mic ? speech : quiet;
    for (std::size_t at = 0; at < speech.size(); at += 1600) {
      // A block is 100 ms (1600 samples at 16 kHz). The last one is only what remains, so neither
      // buffer is read past its end.
      const std::size_t n = std::min<std::size_t>(1600, speech.size() - at);
      pipeline.push_dual_audio(system.data() + at, mic.data() + at, n);
    }
    pipeline.stop(true);
    const auto finals = recorder.of<FinalEvent>();
    ASSERT_FALSE(finals.empty());
    for (const auto& f : finals) {
      EXPECT_EQ(f.speaker_channel, c.channel);
      // The local user has the fixed id "me"; for the remote side only the channel is checked.
      if (c.speech_on_mic) {
        EXPECT_EQ(f.speaker_id, "me");
      }
    }
  }
}

// The host may switch to two tracks (a microphone joins) well into a run,
// and back. Before the track rings followed the stream position, every
// utterance after such a switch read empty track audio and became "remote".
TEST_F(SpeechFlow, TracksAddedMidRunLabelTheMicrophoneAndTheRemoteSide) {
  const std::vector<float> speech = speech_then_silence("m3_other_sentence.wav", 1.5);
  const std::vector<float> quiet(speech.size(), 0.0f);
  const auto push_dual = [&](CaptionsPipeline& pipeline, const std::vector<float>& system,
                             const std::vector<float>& mic) {
    for (std::size_t at = 0; at < system.size(); at += 1600) {
      const std::size_t n = std::min<std::size_t>(1600, system.size() - at);
      pipeline.push_dual_audio(system.data() + at, mic.data() + at, n);
    }
  };
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  // Ten seconds on one track put the stream at sample 160000 before any track audio arrives. With
  // two tracks from the start, a track position that ignores the stream's would go unnoticed.
  push_in_blocks(pipeline, silence(10.0));
  // Each of these three pushes ends in 1.5 s of silence, which separates the utterances, hence one
  // final per push.
  push_dual(pipeline, quiet, speech);  // the local user speaks
  push_dual(pipeline, speech, quiet);  // the far side answers
  push_in_blocks(pipeline, speech);    // one track again: the far side's
  pipeline.stop(true);

  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[0].speaker_channel, "me");
  EXPECT_EQ(finals[0].speaker_id, "me");
  EXPECT_EQ(finals[1].speaker_channel, "remote");
  EXPECT_EQ(finals[2].speaker_channel, "remote");
  // 10 s of silence plus about 0.5 s before the words in the recording: times count from the start
  // of the run, not from the switch to two tracks.
  EXPECT_NEAR(static_cast<double>(finals[0].start_ms), 10500.0, 400.0);
}

TEST_F(SpeechFlow, DiarizationOffLeavesChannelAndSpeakerEmpty) {
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  EngineConfig config = test_config(nullptr);
  config.enable_diarization = false;
  ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  push_in_blocks(pipeline, speech_then_silence("m3_other_sentence.wav", 1.5));
  pipeline.stop(true);
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_FALSE(finals.empty());
  for (const auto& f : finals) {
    EXPECT_TRUE(f.speaker_channel.empty());
    EXPECT_TRUE(f.speaker_id.empty());
  }
  // Finals without labels are not enough: no later relabelling may be announced either.
  EXPECT_EQ(recorder.count("speakers_reclustered"), 0u);
}

TEST_F(SpeechFlow, SegmentWithTwoVoicesIsSplitAtTheSpeakerTurn) {
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  // One voice, then another without a pause: the voice changes at 6.44 s.
  push_in_blocks(pipeline, speech_then_silence("two_voices_back_to_back.wav", 1.5));
  pipeline.stop(true);

  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].utterance_id, 1u);
  EXPECT_EQ(finals[1].utterance_id, 2u);
  // The pieces meet at one time stamp, with neither a gap nor an overlap.
  EXPECT_EQ(finals[0].end_ms, finals[1].start_ms);
  EXPECT_NEAR(static_cast<double>(finals[1].start_ms), 6440.0, 400.0);
  EXPECT_NE(finals[0].speaker_id, finals[1].speaker_id);
  for (const auto& f : finals) {
    EXPECT_TRUE(f.refined) << "each piece is recognised from its own audio";
    // For the first piece this puts the end of speech at the cut, not at the end of the whole
    // segment.
    EXPECT_EQ(f.speech_end_ms, f.end_ms);
  }
}

}  // namespace
}  // namespace captions
