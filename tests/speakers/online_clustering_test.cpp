/*
 * Drives SpeakerClusterer::assign_online with synthetic unit vectors whose cosines are chosen by
 * hand, and checks which label each utterance gets while a session is running. Nearly all calls go
 * through one helper that derives the timestamps from the utterance id, so ids must rise within a
 * test. A clusterer carries its speakers, history, last speaker and bandwidth tally from call to
 * call; the order of the calls is therefore part of each expectation. Fresh clusterers are built
 * per table row to keep cases independent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speakers/embedding_vectors.h"
#include "speakers/speaker_clusterer.h"
#include "support/synthetic_embeddings.h"

namespace captions {
namespace {

using testing::axis_vector;
using testing::vector_at_cosine;

// Must exceed the largest online cap (16) by at least two: the cap test gives axes 0 to 15 to the
// speakers and still needs axes 18 and 19 for voices unlike them.
constexpr std::size_t kDims = 20;

// Utterances 10 s apart, 2 s long unless told otherwise.
std::string assign(SpeakerClusterer& c, std::uint64_t id, const std::vector<float>& embedding,
                   std::int64_t duration_ms = 2000, const std::string& channel = "room", float ratio = -1.0f) {
  // The id doubles as the clock: id 3 with the default duration runs from 30000 to 32000 ms. The
  // default ratio of -1 means "not measured", so it leaves the narrowband decision alone.
  const std::int64_t start = static_cast<std::int64_t>(id) * 10000;
  return c.assign_online(id, start, start + duration_ms, channel, embedding, ratio);
}

TEST(OnlineClusteringTest, MeIsNeverClusteredNorCounted) {
  SpeakerClusterer c;
  for (std::uint64_t id = 1; id <= 4; ++id) {
    // The ratio 0.001 would count as narrowband on another channel. Four such utterances leave the
    // session wideband, which shows that "me" is kept out of that tally too.
    EXPECT_EQ(assign(c, id, axis_vector(kDims, 0), 2000, "me", 0.001f), "me");
  }
  EXPECT_TRUE(c.speakers().empty());
  EXPECT_FALSE(c.is_narrowband_session());
  ASSERT_EQ(c.history().size(), 4u);
  EXPECT_TRUE(c.history()[0].is_me);
  EXPECT_FALSE(c.history()[0].has_embedding);
  // "me" is not a speaker to inherit: a short utterance after it has none.
  EXPECT_EQ(assign(c, 5, axis_vector(kDims, 0), 300), "");
  // Numbering starts at 1 here although five utterances came before, because none of them opened a
  // speaker.
  EXPECT_EQ(assign(c, 6, axis_vector(kDims, 0)), "spk_1");
}

TEST(OnlineClusteringTest, JoinsAtThresholdOtherwiseOpensSpeaker) {
  struct Case {
    float threshold;
    double cosine;
    const char* second;
  };
  // 0.46 has no exact binary value, so it is approached from both sides by 0.0001. Equality itself
  // is tested at 0.5, which floats hold exactly.
  const Case cases[] = {
      {0.46f, 0.4601, "spk_1"},
      {0.46f, 0.4599, "spk_2"},
      {0.46f, 0.45, "spk_2"},
      {0.5f, 0.5, "spk_1"},  // exactly at the threshold joins
  };
  for (const Case& k : cases) {
    DiarizerConfig config;
    config.online_threshold = k.threshold;
    SpeakerClusterer c(config);
    EXPECT_EQ(assign(c, 1, axis_vector(kDims, 0)), "spk_1");
    EXPECT_EQ(assign(c, 2, vector_at_cosine(kDims, 0, 1, k.cosine)), k.second) << k.cosine;
  }
}

TEST(OnlineClusteringTest, OnlineCapAllowsTwoSpeakersBeyondMax) {
  struct Case {
    std::size_t max_speakers;
    std::size_t online_cap;
  };
  // The online cap is max_speakers + 2, but not above 16: 13 gives 15, 14 gives 16, and 16 stays
  // at 16. The spare places leave room for voices split by mistake, which re-clustering can merge
  // later.
  for (const Case& k : {Case{2, 4}, Case{13, 15}, Case{14, 16}, Case{16, 16}}) {
    SpeakerClusterer c;
    c.set_max_speakers(k.max_speakers);
    // Orthogonal axes have cosine 0 with each other, so each utterance opens a speaker until the
    // cap is filled.
    for (std::size_t s = 0; s < k.online_cap; ++s) {
      EXPECT_EQ(assign(c, s + 1, axis_vector(kDims, s)), "spk_" + std::to_string(s + 1));
    }
    // A new voice, barely similar to the third speaker, is forced into it.
    std::vector<float> newcomer = vector_at_cosine(kDims, 2, kDims - 1, 0.2);
    // Below the cap a cosine of 0.2 would miss the 0.46 threshold and open a speaker; at the cap
    // the best match is taken however weak it is.
    EXPECT_EQ(assign(c, 100, newcomer), "spk_3") << k.max_speakers;
    EXPECT_EQ(c.speakers().size(), k.online_cap);
    // With no similarity at all the earliest speaker wins the tie.
    EXPECT_EQ(assign(c, 101, axis_vector(kDims, kDims - 2)), "spk_1");
  }
}

TEST(OnlineClusteringTest, UtteranceWithoutUsableEmbeddingKeepsLastSpeaker) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  SpeakerClusterer fresh;
  // With no speaker to inherit, the fallback depends on the channel: "remote" is returned as the
  // label, while "room" yields an empty one. Neither becomes a last speaker, as the third call
  // again gets the fallback and is not marked inherited.
  EXPECT_EQ(assign(fresh, 1, axis_vector(kDims, 0), 600, "remote"), "remote");
  EXPECT_EQ(assign(fresh, 2, axis_vector(kDims, 0), 600, "room"), "");
  EXPECT_EQ(assign(fresh, 3, {}, 3000, "remote"), "remote");
  EXPECT_FALSE(fresh.history()[0].inherited);

  SpeakerClusterer c;
  ASSERT_EQ(assign(c, 1, axis_vector(kDims, 0)), "spk_1");
  // A copy, so that later assignments cannot alter the value compared against below.
  const std::vector<float> centroid_before = c.speakers()[0].centroid;
  std::vector<float> with_nan = axis_vector(kDims, 1);
  with_nan[3] = nan;
  std::vector<float> with_inf = axis_vector(kDims, 1);
  with_inf[0] = inf;
  const std::vector<std::vector<float>> unusable = {
      with_nan, with_inf, std::vector<float>(kDims, 0.0f), {}};
  std::uint64_t id = 2;
  for (const std::vector<float>& e : unusable) {
    EXPECT_EQ(assign(c, id++, e, 3000, "remote"), "spk_1");
  }
  // Too short (0.6 s < 0.65 s) even with a clean embedding of another voice.
  EXPECT_EQ(assign(c, id++, axis_vector(kDims, 1), 600, "remote"), "spk_1");
  EXPECT_EQ(c.speakers().size(), 1u);
  EXPECT_EQ(c.speakers()[0].centroid, centroid_before);
  // Weight is in seconds: only the first 2 s utterance counts, and the five inherited ones add
  // nothing.
  EXPECT_DOUBLE_EQ(c.speakers()[0].weight, 2.0);
  // Starts at 1 because entry 0 is the utterance that opened the speaker. The last entry had a
  // valid vector but was too short, and even that vector is not stored.
  for (std::size_t h = 1; h < c.history().size(); ++h) {
    EXPECT_TRUE(c.history()[h].inherited);
    EXPECT_FALSE(c.history()[h].has_embedding);
    EXPECT_TRUE(c.history()[h].embedding.empty());
  }
  // 0.65 s is long enough.
  EXPECT_EQ(assign(c, id++, axis_vector(kDims, 1), 650), "spk_2");

  // Within the sticky gap right after the last utterance.
  SpeakerClusterer gap;
  // Calls the clusterer directly because the helper cannot place utterances this close: the first
  // ends at 2000 ms and the second starts 4999 ms later.
  gap.assign_online(1, 0, 2000, "room", axis_vector(kDims, 0), -1.0f);
  EXPECT_EQ(gap.assign_online(2, 6999, 7300, "remote", {}, -1.0f), "spk_1");
}

TEST(OnlineClusteringTest, NarrowbandSessionRaisesThresholds) {
  struct Case {
    std::size_t narrow;
    std::size_t wide;
    bool narrowband;
  };
  // Narrowband needs at least two measured ratios and a large enough share of low ones: 7 of 10 is
  // enough, 6 of 10 is not, and a single low ratio decides nothing.
  for (const Case& k : {Case{7, 3, true}, Case{6, 4, false}, Case{2, 0, true}, Case{1, 0, false}}) {
    SpeakerClusterer c;
    std::uint64_t id = 1;
    for (std::size_t i = 0; i < k.narrow; ++i) assign(c, id++, {}, 2000, "room", 0.001f);
    for (std::size_t i = 0; i < k.wide; ++i) assign(c, id++, {}, 2000, "room", 0.2f);
    // Unmeasured ratios count for nothing.
    for (float unmeasured : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
      assign(c, id++, {}, 2000, "room", unmeasured);
    }
    EXPECT_EQ(c.is_narrowband_session(), k.narrowband) << k.narrow << "/" << k.wide;
    // Both thresholds rise by 0.08 in a narrowband session, from 0.46 to 0.54 and from 0.42 to
    // 0.50.
    EXPECT_NEAR(c.effective_online_threshold(), k.narrowband ? 0.54f : 0.46f, 1e-6);
    EXPECT_NEAR(c.effective_recluster_threshold(), k.narrowband ? 0.50f : 0.42f, 1e-6);
  }

  // The raised threshold decides: 0.5 joins normally, not in narrowband.
  SpeakerClusterer c;
  // Empty embeddings feed the bandwidth tally without opening a speaker, so the two voices that
  // follow start from an empty speaker list.
  for (std::uint64_t id = 1; id <= 2; ++id) assign(c, id, {}, 2000, "room", 0.001f);
  assign(c, 3, axis_vector(kDims, 0));
  EXPECT_EQ(assign(c, 4, vector_at_cosine(kDims, 0, 1, 0.5)), "spk_2");

  // Out-of-range settings are clamped when the thresholds are read: 0.99 comes down to 0.92, and
  // 0.0 goes up to 0.05.
  DiarizerConfig extreme;
  extreme.online_threshold = 0.99f;
  extreme.recluster_threshold = 0.0f;
  SpeakerClusterer clamped(extreme);
  EXPECT_FLOAT_EQ(clamped.effective_online_threshold(), 0.92f);
  EXPECT_FLOAT_EQ(clamped.effective_recluster_threshold(), 0.05f);
}

TEST(OnlineClusteringTest, SpeakerCapSettings) {
  struct Case {
    std::size_t requested;
    std::size_t cap;
  };
  // 0 stands for the full cap of 16, and larger requests are cut to 16. The setter and the
  // constructor must apply the same rule, so each row checks both.
  for (const Case& k : {Case{0, 16}, Case{40, 16}, Case{15, 15}, Case{1, 1}, Case{16, 16}}) {
    SpeakerClusterer c;
    c.set_max_speakers(k.requested);
    EXPECT_EQ(c.max_speakers(), k.cap) << k.requested;
    DiarizerConfig config;
    config.max_speakers = k.requested;
    EXPECT_EQ(SpeakerClusterer(config).max_speakers(), k.cap) << k.requested;
  }
}

TEST(OnlineClusteringTest, CentroidIsWeightedByAccumulatedDuration) {
  SpeakerClusterer c;
  // Ten utterances of 6 s bring the weight to 60; the 20 s one below adds only 6, giving 66.
  for (std::uint64_t id = 1; id <= 10; ++id) assign(c, id, axis_vector(kDims, 0), 6000);
  // Weights are clamped to 6 s.
  assign(c, 11, axis_vector(kDims, 0), 20000);
  ASSERT_DOUBLE_EQ(c.speakers()[0].weight, 66.0);
  ASSERT_EQ(assign(c, 12, vector_at_cosine(kDims, 0, 1, 0.6), 700), "spk_1");

  // (66 e0 + 0.7 v) normalised.
  const double x = 66.0 + 0.7 * 0.6;
  // The 0.8 is the second component of a unit vector whose first is 0.6. The sum is about (66.42,
  // 0.56), so a 0.7 s utterance barely turns an established centroid.
  const double y = 0.7 * 0.8;
  const double norm = std::sqrt(x * x + y * y);
  const SpeakerCentroid& s = c.speakers()[0];
  EXPECT_NEAR(s.centroid[0], x / norm, 1e-6);
  EXPECT_NEAR(s.centroid[1], y / norm, 1e-6);
  EXPECT_NEAR(s.weight, 66.7, 1e-9);
  EXPECT_EQ(s.first_utterance_id, 1u);
  // History keeps the utterance's own weight, not the speaker's running total of 66.7.
  EXPECT_EQ(c.history().back().weight, 0.7);
}

TEST(OnlineClusteringTest, ResetForgetsEverythingButTheCap) {
  SpeakerClusterer c;
  c.set_max_speakers(3);
  assign(c, 1, {}, 2000, "room", 0.001f);
  assign(c, 2, {}, 2000, "room", 0.001f);
  assign(c, 3, axis_vector(kDims, 0));
  assign(c, 4, axis_vector(kDims, 1));
  // Utterances 3 and 4 have no measured ratio, so the tally is still two low out of two.
  ASSERT_TRUE(c.is_narrowband_session());
  c.reset();
  EXPECT_TRUE(c.speakers().empty());
  EXPECT_TRUE(c.history().empty());
  EXPECT_TRUE(c.last_speaker_id().empty());
  EXPECT_FALSE(c.is_narrowband_session());
  EXPECT_EQ(c.max_speakers(), 3u);
  EXPECT_EQ(assign(c, 5, {}, 300, "room"), "");
  // This voice was "spk_2" before the reset; getting "spk_1" proves that both its centroid and the
  // numbering are gone.
  EXPECT_EQ(assign(c, 6, axis_vector(kDims, 1)), "spk_1");
}

TEST(OnlineClusteringTest, EmbeddingsOfAnotherLengthNeverMatch) {
  SpeakerClusterer c;
  assign(c, 1, axis_vector(kDims, 0));
  // The extra dimension makes the vectors incomparable although both point along axis 0, so a
  // second speaker opens. The third utterance still finds the first speaker.
  EXPECT_EQ(assign(c, 2, axis_vector(kDims + 1, 0)), "spk_2");
  EXPECT_EQ(assign(c, 3, axis_vector(kDims, 0)), "spk_1");
}

}  // namespace
}  // namespace captions
