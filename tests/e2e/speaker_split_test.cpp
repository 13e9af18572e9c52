#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/host_session.h"

// Speaker-turn splitting from the binary: one utterance in which two voices
// speak back to back becomes one final per voice, with the segmentation
// model and, without it, with one-second window embeddings.
namespace captions::testing {
namespace {

std::vector<std::int16_t> with_tail(const std::string& name, double silence_s = 2.0) {
  return concat({load_pcm16(speech_path(name)), silence_pcm16(silence_s)});
}

class SpeakerSplit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
  // The models, without the segmentation model for the window branch.
  static std::vector<std::string> skipped(bool with_segmentation) {
    if (with_segmentation) return {};
    return {"sherpa-onnx-pyannote-segmentation-3-0"};
  }
};

TEST_P(SpeakerSplit, BackToBackVoicesBecomeTwoFinalsAndLaterIdsMoveUp) {
  ModelsCopy models(skipped(GetParam()));
  HostSession s;
  ASSERT_TRUE(s.send(start_command({{"modelsDir", models.path()}})));
  ASSERT_TRUE(s.wait_for("ready"));
  // m3 speaks 0.50-6.44 s and f3 6.44-12.42 s without a pause; then m3
  // again as a separate utterance, sent at once so it is committed while
  // the first is still being worked on or soon after.
  ASSERT_TRUE(s.send_audio(concat({with_tail("two_voices_back_to_back.wav", 1.5), with_tail("m3_other_sentence.wav")})));
  ASSERT_TRUE(s.wait_for_count("final", 3));
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.count("error"), 0u);

  const auto finals = s.of_type("final");
  ASSERT_EQ(finals.size(), 3u);
  for (std::size_t i = 0; i < finals.size(); ++i) {
    EXPECT_EQ(finals[i].integer("utteranceId"), static_cast<std::int64_t>(i + 1)) << finals[i].line;
  }
  // The turn falls at the voice change, and the pieces share their border.
  EXPECT_EQ(finals[0].integer("endMs"), finals[1].integer("startMs"));
  // Window embeddings place it to within about a hop of half a second.
  const double tolerance_ms = GetParam() ? 400.0 : 800.0;
  EXPECT_NEAR(static_cast<double>(finals[1].integer("startMs")), 6440.0, tolerance_ms);
  EXPECT_LT(finals[0].integer("startMs"), 1000);
  EXPECT_NE(finals[0].str("speakerId"), finals[1].str("speakerId"));
  EXPECT_EQ(finals[2].str("speakerId"), finals[0].str("speakerId")) << "m3 again";
  EXPECT_GT(finals[2].integer("startMs"), finals[1].integer("endMs"));
  for (const Event& f : finals) EXPECT_TRUE(f.boolean("refined")) << f.line;
  // Every metrics line follows the final of the same piece.
  EXPECT_EQ(s.count("metrics"), 3u);
}

INSTANTIATE_TEST_SUITE_P(Branches, SpeakerSplit, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("SegmentationModel") : std::string("WindowEmbeddings");
                         });

class NoSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
};

TEST_F(NoSplit, ShortUtteranceOfTwoVoicesStaysWhole) {
  // 1 s of m3 straight into 1 s of f3: 2 s in all, below the shortest
  // utterance that is ever split.
  const auto m3 = load_pcm16(speech_path("m3_other_sentence.wav"));
  const auto f3 = load_pcm16(speech_path("f3_other_sentence.wav"));
  const std::vector<std::int16_t> m3_end(m3.begin() + 48000, m3.begin() + 64000);
  const std::vector<std::int16_t> f3_start(f3.begin() + 16000, f3.begin() + 32000);
  HostSession s;
  ASSERT_TRUE(s.send(start_command()));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(concat({silence_pcm16(0.5), m3_end, f3_start, silence_pcm16(2.0)})));
  ASSERT_TRUE(s.wait_for_count("final", 1));
  ASSERT_TRUE(s.finish().has_value());
  EXPECT_EQ(s.count("final"), 1u);
}

TEST_F(NoSplit, MicrophoneTrackIsNeverSplit) {
  // The user's own track is labelled "me" whoever speaks on it.
  const auto both = with_tail("two_voices_back_to_back.wav");
  HostSession s;
  ASSERT_TRUE(s.send(start_command()));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_dual_audio(silence_pcm16(both.size() / 16000.0), both));
  ASSERT_TRUE(s.wait_for_count("final", 1));
  ASSERT_TRUE(s.finish().has_value());
  const auto finals = s.of_type("final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].str("speakerChannel"), "me");
}

TEST_F(NoSplit, WithoutRefinementOrDiarizationTheUtteranceStaysWhole) {
  for (const char* off : {"enableRefinement", "enableDiarization"}) {
    SCOPED_TRACE(off);
    HostSession s;
    ASSERT_TRUE(s.send(start_command({{off, false}})));
    ASSERT_TRUE(s.wait_for("ready"));
    ASSERT_TRUE(s.send_audio(with_tail("two_voices_back_to_back.wav")));
    ASSERT_TRUE(s.wait_for_count("final", 1));
    ASSERT_TRUE(s.finish().has_value());
    EXPECT_EQ(s.count("final"), 1u);
  }
}

}  // namespace
}  // namespace captions::testing
