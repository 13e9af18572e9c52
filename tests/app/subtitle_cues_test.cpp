/*
 * Checks how final caption events become SubRip and WebVTT text. A collector takes finals and
 * later speaker corrections, its cues() gives them in time order, and the two formatters write
 * those cues with or without speaker labels; one test builds cues through arrange_cues directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/subtitle_cues.h"
#include "support/caption_events.h"

namespace captions {
namespace {

using testing::final_event;

// 3723004 ms is 1 h, 2 min, 3 s and 4 ms. Hours grow past two digits instead of wrapping, and a
// negative time is written as zero.
TEST(SubtitleTimes, BothFormats) {
  struct Case {
    std::int64_t ms;
    const char* srt;
    const char* vtt;
  } cases[] = {
      {0, "00:00:00,000", "00:00:00.000"},
      {1000, "00:00:01,000", "00:00:01.000"},
      {3723004, "01:02:03,004", "01:02:03.004"},
      {360000000, "100:00:00,000", "100:00:00.000"},
      {-5, "00:00:00,000", "00:00:00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(srt_time(c.ms), c.srt) << c.ms;
    EXPECT_EQ(vtt_time(c.ms), c.vtt) << c.ms;
  }
}

// The finals of a run as the engine emits them (worker order, not time
// order), with translations on some, and the files they make.
TEST(SubtitleFiles, CuesInTimeOrderClippedWithTranslationLines) {
  SubtitleCollector collector;
  collector.add(final_event(2, 2500, 4000, "second", "", "spk_2"));
  collector.add(final_event(1, 1000, 3000, "first", "premier", "spk_1"));  // runs into the next
  collector.add(final_event(3, 5000, 6000, "  ", "vide"));                  // no text: no cue
  collector.add(final_event(4, 7000, 8000, "two\nlines", "deux\r\nlignes", "spk_1"));

  // The first cue ends at 2500 instead of 3000, where the second starts. Numbers count the cues
  // written, not utterance ids: the blank utterance 3 gets none, so utterance 4 becomes cue 3.
  // Line breaks inside a text turn into single spaces, "\r\n" included.
  EXPECT_EQ(format_srt(collector.cues(), false),
            "1\n00:00:01,000 --> 00:00:02,500\nfirst\npremier\n\n"
            "2\n00:00:02,500 --> 00:00:04,000\nsecond\n\n"
            "3\n00:00:07,000 --> 00:00:08,000\ntwo lines\ndeux lignes\n");
  EXPECT_EQ(format_vtt(collector.cues(), true),
            "WEBVTT\n\n"
            "00:00:01.000 --> 00:00:02.500\nspk_1: first\npremier\n\n"
            "00:00:02.500 --> 00:00:04.000\nspk_2: second\n\n"
            "00:00:07.000 --> 00:00:08.000\nspk_1: two lines\ndeux lignes\n");
}

// A correction is matched by utterance id after the finals were added; an id without a final must
// not create a cue.
TEST(SubtitleFiles, ReclusteredLabelsReplaceTheFirstOnes) {
  SubtitleCollector collector;
  collector.add(final_event(1, 0, 1000, "a", "", "spk_1"));
  collector.add(final_event(2, 1000, 2000, "b", "", "spk_2"));
  // 9: no such final.
  collector.add(SpeakersReclusteredEvent{.assignments = {{2, "spk_1"}, {9, "spk_3"}}});
  const std::vector<SubtitleCue> cues = collector.cues();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[1].parts.at(0).speaker, "spk_1");
  // Without --cue-speakers no label is written.
  EXPECT_EQ(format_srt(cues, false).find("spk_"), std::string::npos);
}

TEST(SubtitleFiles, FinalsStartingTogetherShareOneCue) {
  const std::vector<SubtitleCue> cues = arrange_cues({
      {1000, 2000, {{"spk_1", "left", "gauche"}}},
      {1000, 2500, {{"spk_2", "right", ""}}},
      {2200, 3000, {{"", "after", ""}}},
  });
  ASSERT_EQ(cues.size(), 2u);
  // The shared cue would last until 2500, the later of its two ends, but the next one starts at
  // 2200.
  EXPECT_EQ(cues[0].end_ms, 2200);
  EXPECT_EQ(format_srt(cues, true),
            "1\n00:00:01,000 --> 00:00:02,200\nspk_1: left spk_2: right\ngauche\n\n"
            "2\n00:00:02,200 --> 00:00:03,000\nafter\n");
}

// SubRip without cues is an empty text, while WebVTT still needs its header. Escaping also keeps a
// "-->" in the speech from looking like a timing line.
TEST(SubtitleFiles, NoCuesAndMarkupInWebVtt) {
  EXPECT_EQ(format_srt({}, true), "");
  EXPECT_EQ(format_vtt({}, true), "WEBVTT\n");
  const std::vector<SubtitleCue> cues = {{0, 500, {{"", "a <b> & c --> d", ""}}}};
  EXPECT_EQ(format_vtt(cues, false),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.500\na &lt;b&gt; &amp; c --&gt; d\n");
}

}  // namespace
}  // namespace captions
