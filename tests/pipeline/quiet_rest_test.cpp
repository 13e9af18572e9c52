// The VAD and the streaming recogniser rest while the room is quiet. On the
// LibriVox recordings joined by digital silence or a -60 dBFS noise floor,
// on one track and on two, the finals are those of a run that hears
// everything (re-recognised ones as far as the VAD's own memory of silence
// allows); the first words after a long silence are drafted as soon as
// before, and the silence or noise floor itself not at all.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "asr_runtime/asr_runtime_internals.h"
#include "common/pcm.h"
#include "pipeline/captions_pipeline.h"
#include "pipeline/pipeline_internals.h"
#include "support/pipeline_harness.h"

namespace captions {
namespace {

using namespace captions::testing;

struct Tracks {
  std::vector<float> system;
  std::vector<float> mic;  // empty: one track
};

// The recordings joined by `gaps` of digital silence or a noise floor, on
// one track, or with every other clip on the microphone and the same
// background on both.
Tracks joined_recordings(const std::vector<double>& gaps, bool hiss, bool two_tracks) {
  std::vector<std::pair<std::size_t, std::size_t>> clips;
  Tracks tracks{librivox_with_gaps(gaps, hiss, &clips), {}};
  if (!two_tracks) return tracks;
  const double seconds = static_cast<double>(tracks.system.size()) / kSampleRate;
  tracks.mic = hiss ? noise_floor(seconds, -60.0, 99) : silence(seconds);
  tracks.mic.resize(tracks.system.size());
  for (std::size_t i = 1; i < clips.size(); i += 2) {
    for (std::size_t s = clips[i].first; s < clips[i].second; ++s) std::swap(tracks.system[s], tracks.mic[s]);
  }
  return tracks;
}

enum class Resting { none, recognizer, both };

struct Heard {
  std::vector<FinalEvent> finals;
  // Stream time at which the first draft came, 0 when none did.
  std::int64_t first_draft_ms = 0;
};

Heard run(const Tracks& tracks, Resting resting, bool refinement) {
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  AsrRuntimeInternals::set_fast_paths(PipelineInternals::asr(pipeline), resting != Resting::none);
  AsrRuntimeInternals::set_vad_rests(PipelineInternals::asr(pipeline), resting == Resting::both);
  EngineConfig config = test_config(nullptr);
  config.enable_refinement = refinement;
  EXPECT_TRUE(pipeline.start(config, recorder.sink()));
  Heard heard;
  for (std::size_t at = 0; at < tracks.system.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, tracks.system.size() - at);
    if (tracks.mic.empty()) {
      pipeline.push_audio(tracks.system.data() + at, n);
    } else {
      pipeline.push_dual_audio(tracks.system.data() + at, tracks.mic.data() + at, n);
    }
    // Drafts are emitted as the block is taken in.
    if (heard.first_draft_ms == 0 && recorder.count("draft") > 0) {
      heard.first_draft_ms = static_cast<std::int64_t>((at + n) / kSamplesPerMs);
    }
    // As WAV mode does: every utterance is re-recognised before more
    // audio follows, however loaded the machine is.
    EXPECT_TRUE(pipeline.wait_for_queued_utterances());
  }
  pipeline.stop(true);
  heard.finals = recorder.of<FinalEvent>();
  return heard;
}

// What a host keeps of a final.
std::vector<std::string> summaries(const std::vector<FinalEvent>& finals) {
  std::vector<std::string> out;
  for (const FinalEvent& f : finals) {
    out.push_back(f.source_text + " | " + std::to_string(f.start_ms) + "-" + std::to_string(f.end_ms) +
                  " | " + f.speaker_id + " | " + f.speaker_channel);
  }
  return out;
}

class QuietRest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present() || !librivox_present()) {
      GTEST_SKIP() << "generated models or pocketsphinx-testdata are missing";
    }
  }
};

const std::vector<double> kGaps = {0.3, 40.0, 0.1, 12.0, 2.5, 45.0, 0.7, 6.0};

std::string label(bool hiss, bool two_tracks) {
  return std::string(hiss ? "noise floor, " : "digital silence, ") + (two_tracks ? "two tracks" : "one track");
}

TEST_F(QuietRest, FinalsOnRecordedSpeechAreThoseOfARunThatHearsEverything) {
  // Without re-recognition the finals are the streaming recogniser's text,
  // cut where it reached endpoints; with it, the VAD's segments, here with
  // the VAD hearing everything (the next test is about its resting).
  for (const bool refinement : {false, true}) {
    for (const bool hiss : {false, true}) {
      for (const bool two_tracks : {false, true}) {
        SCOPED_TRACE(label(hiss, two_tracks) + (refinement ? ", re-recognised" : ", streaming text"));
        const Tracks tracks = joined_recordings(kGaps, hiss, two_tracks);
        const Heard reference = run(tracks, Resting::none, refinement);
        const Heard resting = run(tracks, refinement ? Resting::recognizer : Resting::both, refinement);
        ASSERT_GE(reference.finals.size(), 5u);
        EXPECT_EQ(summaries(resting.finals), summaries(reference.finals));
      }
    }
  }
}

// The VAD's model carries the length of the silence it heard for many
// seconds (a clip heard 0.5 to 2 s after other speech gets a segment 0.52 s
// longer than after 8 s or more), so a VAD that rested cuts some segments
// after a long pause where one that heard the pause would not: the same
// speech and words, bounds moved by up to 0.55 s.
TEST_F(QuietRest, RestingVadCutsTheSameSpeechIntoTheSameUtterances) {
  for (const bool hiss : {false, true}) {
    for (const bool two_tracks : {false, true}) {
      SCOPED_TRACE(label(hiss, two_tracks));
      const Tracks tracks = joined_recordings(kGaps, hiss, two_tracks);
      const Heard reference = run(tracks, Resting::none, true);
      const Heard resting = run(tracks, Resting::both, true);
      ASSERT_GE(reference.finals.size(), 5u);
      ASSERT_EQ(resting.finals.size(), reference.finals.size());
      for (std::size_t i = 0; i < reference.finals.size(); ++i) {
        const FinalEvent& r = reference.finals[i];
        const FinalEvent& got = resting.finals[i];
        // On these pauses a moved bound only widens its segment.
        EXPECT_LE(got.start_ms, r.start_ms) << i;
        EXPECT_GE(got.end_ms, r.end_ms) << i;
        EXPECT_NEAR(static_cast<double>(got.start_ms), static_cast<double>(r.start_ms), 550.0) << i;
        EXPECT_NEAR(static_cast<double>(got.end_ms), static_cast<double>(r.end_ms), 550.0) << i;
        EXPECT_EQ(got.speaker_channel, r.speaker_channel) << i;
        EXPECT_EQ(got.source_text, r.source_text) << i;
        EXPECT_EQ(got.speaker_id, r.speaker_id) << i;
      }
    }
  }
}

TEST_F(QuietRest, FirstDraftAfterALongSilenceComesAsSoonAsBefore) {
  // 40 s of silence, then speech that begins 1.00 s into its file; a noise
  // floor lies under the speech too.
  const std::vector<float> speech = load_speech("en_two_sentences.wav");
  const double speech_begins_ms = 41000.0;
  for (const bool hiss : {false, true}) {
    SCOPED_TRACE(hiss ? "noise floor" : "digital silence");
    Tracks tracks{hiss ? noise_floor(40.0, -60.0, 3) : silence(40.0), {}};
    tracks.system.insert(tracks.system.end(), speech.begin(), speech.end());
    if (hiss) {
      const std::vector<float> floor = noise_floor(static_cast<double>(speech.size()) / kSampleRate, -60.0, 4);
      for (std::size_t i = 0; i < speech.size() && i < floor.size(); ++i) tracks.system[40 * kSampleRate + i] += floor[i];
    }
    const Heard reference = run(tracks, Resting::none, true);
    const Heard resting = run(tracks, Resting::both, true);
    ASSERT_GT(reference.first_draft_ms, 0);
    EXPECT_GT(static_cast<double>(resting.first_draft_ms), speech_begins_ms) << "the silence drafted nothing";
    EXPECT_LE(static_cast<double>(resting.first_draft_ms), speech_begins_ms + 300.0);
    EXPECT_EQ(resting.first_draft_ms, reference.first_draft_ms);
  }
}

}  // namespace
}  // namespace captions
