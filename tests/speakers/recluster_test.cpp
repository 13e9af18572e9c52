/*
 * Checks the second pass over a session: SpeakerClusterer::recluster regroups the stored
 * utterances, renumbers speakers by first appearance and returns just the labels that changed.
 * Each test first builds a known online result through assign, because that history is the input
 * of the second pass, and then compares changes, centroids and labels. The average-linkage step
 * underneath is also tested alone, by running it on seeded random data next to a plain reference
 * implementation. That comparison is exact, so both must agree on tie-breaking and member order as
 * well as on grouping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "speakers/average_linkage.h"
#include "speakers/embedding_vectors.h"
#include "speakers/speaker_clusterer.h"
#include "support/synthetic_embeddings.h"

namespace captions {
namespace {

using testing::axis_vector;
using testing::vector_at_cosine;
using testing::vectors_with_similarities;
using Changes = std::vector<SpeakerLabelChange>;
using Gram = std::vector<std::vector<double>>;

constexpr std::size_t kDims = 20;

std::string assign(SpeakerClusterer& c, std::uint64_t id, const std::vector<float>& embedding,
                   std::int64_t duration_ms = 2000, const std::string& channel = "room") {
  // Ids must rise, since they set the start times. The ratio passed below is always -1, so these
  // sessions never turn narrowband and the thresholds stay at their configured values.
  const std::int64_t start = static_cast<std::int64_t>(id) * 10000;
  return c.assign_online(id, start, start + duration_ms, channel, embedding, -1.0f);
}

// Returns labels in history order, including "me" and inherited ones, so a whole session can be
// compared at once.
std::vector<std::string> labels(const SpeakerClusterer& c) {
  std::vector<std::string> out;
  for (const ClusteredUtterance& u : c.history()) out.push_back(u.speaker_id);
  return out;
}

TEST(ReclusterTest, NothingToRegroupChangesNothing) {
  SpeakerClusterer only_me;
  assign(only_me, 1, axis_vector(kDims, 0), 2000, "me");
  assign(only_me, 2, axis_vector(kDims, 1), 2000, "me");
  EXPECT_TRUE(only_me.recluster(0).empty());
  EXPECT_TRUE(only_me.speakers().empty());

  SpeakerClusterer one_voice;
  assign(one_voice, 1, axis_vector(kDims, 0));
  // Too short to be clustered; it inherits "spk_1" and leaves a single usable embedding, which has
  // nothing to merge with.
  assign(one_voice, 2, {}, 300);
  const std::vector<SpeakerCentroid> before = one_voice.speakers();
  EXPECT_TRUE(one_voice.recluster(0).empty());
  ASSERT_EQ(one_voice.speakers().size(), 1u);
  EXPECT_EQ(one_voice.speakers()[0].centroid, before[0].centroid);
  EXPECT_EQ(labels(one_voice), (std::vector<std::string>{"spk_1", "spk_1"}));

  DiarizerConfig unbounded_out;
  // With a bound of 0 no utterance takes part. The pair below has cosine 0.44, above the default
  // re-clustering threshold of 0.42, so it would merge if the bound were ignored.
  unbounded_out.recluster_max_utterances = 0;
  SpeakerClusterer none_clustered(unbounded_out);
  assign(none_clustered, 1, axis_vector(kDims, 0));
  assign(none_clustered, 2, vector_at_cosine(kDims, 0, 1, 0.44));
  EXPECT_TRUE(none_clustered.recluster(0).empty());
  EXPECT_EQ(none_clustered.speakers().size(), 2u);
}

TEST(ReclusterTest, MergesOverSplitVoiceAndReportsOnlyChangedLabels) {
  SpeakerClusterer c;
  ASSERT_EQ(assign(c, 1, axis_vector(kDims, 0)), "spk_1");
  // 0.44: below the online threshold, above the re-clustering one.
  ASSERT_EQ(assign(c, 2, vector_at_cosine(kDims, 0, 1, 0.44)), "spk_2");
  // Matches speaker 1 with cosine 1 and speaker 2 with 0.44, so it joins the first and brings the
  // weights to 4 and 2.
  ASSERT_EQ(assign(c, 3, axis_vector(kDims, 0)), "spk_1");

  EXPECT_EQ(c.recluster(0), (Changes{{2, "spk_1"}}));
  ASSERT_EQ(c.speakers().size(), 1u);
  EXPECT_EQ(c.speakers()[0].speaker_id, "spk_1");
  // The merged weight is the sum of three 2 s utterances, so no time is lost when "spk_2"
  // disappears.
  EXPECT_DOUBLE_EQ(c.speakers()[0].weight, 6.0);
  EXPECT_EQ(c.speakers()[0].first_utterance_id, 1u);
  EXPECT_EQ(labels(c), (std::vector<std::string>{"spk_1", "spk_1", "spk_1"}));
  // A second call finds nothing left to change.
  EXPECT_TRUE(c.recluster(0).empty());
  // New speakers continue from the new count.
  EXPECT_EQ(assign(c, 4, axis_vector(kDims, 5)), "spk_2");
}

TEST(ReclusterTest, TargetCountAndSimilarityFloor) {
  // Each matrix lists the wanted cosines between three voices. All off-diagonal values are at most
  // 0.3, below both default thresholds, so online each voice opens its own speaker and any later
  // merge is due to the target count.
  const Gram alike = {{1, 0.3, 0.25}, {0.3, 1, 0.2}, {0.25, 0.2, 1}};
  const Gram distinct = {{1, 0.1, 0.05}, {0.1, 1, 0.0}, {0.05, 0.0, 1}};
  // Voices 1 and 2 merge at 0.3, and their average similarity to voice 3 is then (0.17 + 0.17) / 2
  // = 0.17, which is under the floor. In the first matrix the same average is (0.25 + 0.2) / 2 =
  // 0.225, which is enough to go on to one speaker.
  const Gram split_floor = {{1, 0.3, 0.17}, {0.3, 1, 0.17}, {0.17, 0.17, 1}};
  struct Case {
    const char* name;
    Gram gram;
    std::size_t max_speakers;
    std::size_t target;
    Changes expected;
  };
  // An explicit target overrides the cap: with a cap of 2 and a target of 40, three speakers
  // survive. Target 0 falls back to the cap and merges down to 2.
  const Case cases[] = {
      {"over target: most similar pair merged anyway", alike, 16, 2, {{2, "spk_1"}, {3, "spk_2"}}},
      {"target 0 uses the cap", alike, 2, 0, {{2, "spk_1"}, {3, "spk_2"}}},
      {"target above 16 acts as 16", alike, 2, 40, {}},
      {"below the floor nothing merges", distinct, 16, 2, {}},
      {"merging continues down to one", alike, 16, 1, {{2, "spk_1"}, {3, "spk_1"}}},
      {"average linkage stops at the floor", split_floor, 16, 1, {{2, "spk_1"}, {3, "spk_2"}}},
  };
  for (const Case& k : cases) {
    SpeakerClusterer c;
    // Must precede the assignments. Even a cap of 2 lets three speakers open, because online
    // labelling allows two more than the cap.
    c.set_max_speakers(k.max_speakers);
    const std::vector<std::vector<float>> voices = vectors_with_similarities(k.gram);
    for (std::size_t v = 0; v < voices.size(); ++v) {
      ASSERT_EQ(assign(c, v + 1, voices[v]), "spk_" + std::to_string(v + 1)) << k.name;
    }
    EXPECT_EQ(c.recluster(k.target), k.expected) << k.name;
  }
}

TEST(ReclusterTest, RenumbersByFirstAppearance) {
  // Loose online joining puts voices A and B together; strict re-clustering
  // separates them again, and the speaker first heard in utterance 2 becomes
  // "spk_2", pushing the one first heard in utterance 3 to "spk_3".
  DiarizerConfig config;
  config.online_threshold = 0.3f;
  config.recluster_threshold = 0.6f;
  SpeakerClusterer c(config);
  // Online, voice B joins A at 0.4. Voice C has a cosine of only about 0.06 with their joint
  // centroid, so it opens "spk_2".
  const std::vector<std::vector<float>> v = vectors_with_similarities({{1, 0.4, 0.0}, {0.4, 1, 0.1}, {0.0, 0.1, 1}});
  ASSERT_EQ(assign(c, 1, v[0]), "spk_1");
  ASSERT_EQ(assign(c, 2, v[1]), "spk_1");
  ASSERT_EQ(assign(c, 3, v[2]), "spk_2");
  ASSERT_EQ(assign(c, 4, v[2]), "spk_2");

  // A and B stay apart at 0.4 < 0.6, while the two identical C utterances merge. Utterance 1 keeps
  // its label and is not reported.
  EXPECT_EQ(c.recluster(0), (Changes{{2, "spk_2"}, {3, "spk_3"}, {4, "spk_3"}}));
  ASSERT_EQ(c.speakers().size(), 3u);
  const std::uint64_t first_ids[] = {1, 2, 3};
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(c.speakers()[s].speaker_id, "spk_" + std::to_string(s + 1));
    EXPECT_EQ(c.speakers()[s].first_utterance_id, first_ids[s]);
    // Centroids are rebuilt from the new groups: speaker 1 is pure A again, with no trace of the B
    // utterance that was averaged in online.
    EXPECT_NEAR(cosine_similarity_normalized(c.speakers()[s].centroid, v[s]), 1.0f, 1e-6);
  }
  // The last speaker must be renamed with the rest; it was "spk_2" before, a label that now
  // belongs to voice B.
  EXPECT_EQ(c.last_speaker_id(), "spk_3");
}

TEST(ReclusterTest, InheritedLabelsFollowTheirSpeaker) {
  SpeakerClusterer c;
  // Arrives before any speaker exists, so "remote" is a channel fallback and not an inherited
  // label. Re-clustering leaves it as it is.
  ASSERT_EQ(assign(c, 1, {}, 300, "remote"), "remote");
  ASSERT_EQ(assign(c, 2, axis_vector(kDims, 0)), "spk_1");
  ASSERT_EQ(assign(c, 3, axis_vector(kDims, 0)), "spk_1");
  ASSERT_EQ(assign(c, 4, vector_at_cosine(kDims, 0, 1, 0.44)), "spk_2");
  ASSERT_EQ(assign(c, 5, {}, 300), "spk_2");
  ASSERT_EQ(assign(c, 6, axis_vector(kDims, 3), 2000, "me"), "me");
  // Inherits from utterance 4 across the "me" utterance, which does not become the last speaker.
  ASSERT_EQ(assign(c, 7, {}, 300, "remote"), "spk_2");

  // Only utterance 4 is moved by its own embedding; 5 and 7 have none and follow the speaker they
  // inherited.
  EXPECT_EQ(c.recluster(0), (Changes{{4, "spk_1"}, {5, "spk_1"}, {7, "spk_1"}}));
  EXPECT_EQ(labels(c), (std::vector<std::string>{"remote", "spk_1", "spk_1", "spk_1", "spk_1", "me", "spk_1"}));
  EXPECT_EQ(c.last_speaker_id(), "spk_1");
  EXPECT_EQ(assign(c, 8, {}, 300), "spk_1");
}

TEST(ReclusterTest, ClustersOnlyTheOldestUtterancesAndAttachesTheRest) {
  SpeakerClusterer c;
  const std::vector<float> a = axis_vector(kDims, 0);
  const std::vector<float> b = axis_vector(kDims, 1);
  // A voice first heard after the bound: close to B, but not enough to
  // join it online.
  const std::vector<float> late = vector_at_cosine(kDims, 1, 2, 0.3);
  std::uint64_t id = 1;
  // Fills the default bound with 600 utterances, alternating so that both voices are heard early;
  // the late voice gets ids 601 to 700.
  for (int i = 0; i < 300; ++i) {
    assign(c, id++, a);
    assign(c, id++, b);
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(assign(c, id++, late), "spk_3");

  // The late voice has cosine 0.3 with B and 0 with A, so it goes to B although 0.3 is under the
  // merge threshold of 0.42. Had its utterances been clustered, they would have formed a third
  // speaker.
  const Changes changes = c.recluster(0);
  ASSERT_EQ(changes.size(), 100u);
  EXPECT_EQ(changes.front(), (SpeakerLabelChange{601, "spk_2"}));
  EXPECT_EQ(changes.back(), (SpeakerLabelChange{700, "spk_2"}));
  ASSERT_EQ(c.speakers().size(), 2u);
  // Attached utterances do not move the centroids.
  EXPECT_DOUBLE_EQ(c.speakers()[1].weight, 600.0);
  EXPECT_NEAR(c.speakers()[1].centroid[1], 1.0f, 1e-6);
}

// The clustering exactly as described, without the row-maximum cache, as
// the reference for the optimised one.
std::vector<LinkageCluster> reference_linkage(const std::vector<std::vector<float>>& e,
                                              const std::vector<std::uint64_t>& ids, const LinkageLimits& limits) {
  // Entries of e and ids correspond by position. A cluster's members are such positions, while
  // earliest_id holds an utterance id.
  const std::size_t n = e.size();
  std::vector<float> sim(n * n, -2.0f);
  for (std::size_t i = 0; i < n; ++i) {
    sim[i * n + i] = 1.0f;
    for (std::size_t j = i + 1; j < n; ++j) sim[i * n + j] = sim[j * n + i] = cosine_similarity_normalized(e[i], e[j]);
  }
  std::vector<LinkageCluster> clusters(n);
  std::vector<bool> active(n, true);
  std::vector<double> count(n, 1.0);
  for (std::size_t i = 0; i < n; ++i) clusters[i] = {{i}, ids[i]};
  std::size_t alive = n;
  while (alive >= 2) {
    bool found = false;
    std::size_t ba = 0, bb = 0;
    float best = 0.0f;
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        if (!active[a] || !active[b]) continue;
        // The strict comparison keeps the first of equal pairs, that is the lowest a and then the
        // lowest b. The optimised version must break ties the same way or later merges diverge.
        if (!found || sim[a * n + b] > best) {
          found = true;
          best = sim[a * n + b];
          ba = a;
          bb = b;
        }
      }
    }
    if (!found) break;
    // A pair at or above the merge threshold always merges. Below it, merging goes on only while
    // there are more clusters than the target and the pair still reaches min_similarity.
    if (best < limits.merge_threshold && (alive <= limits.target_clusters || best < limits.min_similarity)) break;
    for (std::size_t c = 0; c < n; ++c) {
      if (!active[c] || c == ba || c == bb) continue;
      // Averages weighted by utterance count: a pair of clusters with 2 and 1 members and
      // similarities 0.5 and 0.2 to c gives (2 * 0.5 + 0.2) / 3 = 0.4. The counts must still be
      // the old ones, so they are updated after this loop.
      const double v = (count[ba] * sim[ba * n + c] + count[bb] * sim[bb * n + c]) / (count[ba] + count[bb]);
      sim[ba * n + c] = sim[c * n + ba] = static_cast<float>(v);
    }
    // The absorbed members are appended, so order records the merge history; the test compares it
    // element by element.
    clusters[ba].members.insert(clusters[ba].members.end(), clusters[bb].members.begin(), clusters[bb].members.end());
    clusters[ba].earliest_id = std::min(clusters[ba].earliest_id, clusters[bb].earliest_id);
    count[ba] += count[bb];
    // The merged cluster lives on in the lower slot, since ba < bb; the retired slot is skipped
    // from here on.
    active[bb] = false;
    --alive;
  }
  std::vector<LinkageCluster> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (active[i]) out.push_back(clusters[i]);
  }
  // Slot order is not enough, because ids may be shuffled and a higher slot can hold the earlier
  // utterance.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.earliest_id < y.earliest_id; });
  return out;
}

TEST(AverageLinkageTest, MatchesStraightforwardClustering) {
  // The fixed seed makes a failing trial number reproducible. Options are picked by the trial
  // number modulo 2, 3 and 4, so their combinations repeat every 12 trials.
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 90; ++trial) {
    const std::size_t dims = 8;
    const std::size_t voices = 1 + rng() % 6;
    const std::size_t n = 2 + rng() % 70;
    std::normal_distribution<float> noise(0.0f, trial % 3 == 0 ? 0.0f : 0.6f);  // no noise: exact ties
    std::vector<std::vector<float>> centres(voices, std::vector<float>(dims));
    for (auto& centre : centres) {
      for (float& x : centre) x = std::normal_distribution<float>(0.0f, 1.0f)(rng);
    }
    std::vector<std::vector<float>> e(n);
    for (auto& v : e) {
      if (trial % 3 == 2) {
        // Signed axis vectors: similarities of exactly 0 and +-1, so merged
        // averages tie with untouched entries and exercise every tie rule.
        v.assign(dims, 0.0f);
        // Four axes with two signs give at most eight different vectors for up to 71 utterances.
        // They already have unit length, so the normalisation below is skipped.
        v[rng() % 4] = rng() % 2 ? 1.0f : -1.0f;
        continue;
      }
      v = centres[rng() % voices];
      for (float& x : v) x += noise(rng);
      ASSERT_TRUE(l2_normalize_embedding(v));
    }
    std::vector<std::uint64_t> ids(n);
    // Ids start at 10 so that mixing up an id with an index shows in the results. Odd trials
    // shuffle them, which separates the earliest utterance from the lowest index.
    for (std::size_t i = 0; i < n; ++i) ids[i] = 10 + i;
    if (trial % 2 == 1) std::shuffle(ids.begin(), ids.end(), rng);

    LinkageLimits limits;
    limits.target_clusters = 1 + rng() % 8;
    limits.merge_threshold = 0.2f + 0.1f * static_cast<float>(rng() % 6);
    // A cosine cannot fall below -1, so that value switches the floor off and merging continues at
    // least down to the target.
    limits.min_similarity = trial % 4 == 0 ? -1.0f : 0.18f;

    std::vector<const std::vector<float>*> pointers;
    // The pointers refer into e, which must not be resized until the call below is done.
    for (const auto& v : e) pointers.push_back(&v);
    const std::vector<LinkageCluster> got = cluster_average_linkage(pointers, ids, limits);
    const std::vector<LinkageCluster> want = reference_linkage(e, ids, limits);
    ASSERT_EQ(got.size(), want.size()) << "trial " << trial;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].members, want[k].members) << "trial " << trial << " cluster " << k;
      EXPECT_EQ(got[k].earliest_id, want[k].earliest_id) << "trial " << trial;
    }
  }
}

}  // namespace
}  // namespace captions
