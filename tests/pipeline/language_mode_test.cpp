/*
 * Checks the tracker that decides, after each utterance, whether its language is unsupported for
 * drafts, and that keeps a history to name a dominant language. The caller holds the flag and
 * passes the previous value back in, while the tracker itself holds the streak and the history.
 * Calls on one tracker therefore build on each other until it is cleared.
 */
#include "pipeline/language_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// When drafts go off for speech the streaming recogniser does not cover and
// when they come back, and which language the history favours.
namespace captions {
namespace {

constexpr const char* kEnglish = "we will meet again tomorrow morning";
constexpr const char* kJapanese = "明日の朝にまた会いましょう";

// The defaults describe an utterance that counts: refined and two seconds long. Cases override
// only what should disqualify it.
struct Heard {
  const char* text;
  const char* language;
  bool refined = true;
  double seconds = 2.0;
};

// The flag after each utterance, starting from `unsupported`, with "auto".
std::vector<bool> flags_after(LanguageTracker& tracker, bool unsupported,
                              const std::vector<Heard>& heard) {
  std::vector<bool> flags;
  for (const Heard& h : heard) {
    // Each result feeds the next call, since leaving the unsupported state depends on the flag's
    // earlier value.
    unsupported = tracker.next_unsupported_flag("auto", unsupported, h.text, h.seconds, h.language,
                                                h.refined);
    flags.push_back(unsupported);
  }
  return flags;
}

// One Japanese utterance sets the flag at once; the first English one leaves it set and the second
// clears it.
TEST(LanguageTracker, UncoveredSpeechTurnsDraftsOffAndTwoCoveredUtterancesTurnThemOn) {
  LanguageTracker tracker;
  EXPECT_EQ(flags_after(tracker, false,
                        {{kJapanese, "ja"}, {kEnglish, "en"}, {kEnglish, "en"}, {kEnglish, "en"}}),
            (std::vector<bool>{true, true, false, false}));
}

TEST(LanguageTracker, OnlyRefinedSubstantialUtterancesCount) {
  LanguageTracker tracker;
  EXPECT_EQ(flags_after(tracker, false, {{kJapanese, "ja", /*refined=*/false}}),
            (std::vector<bool>{false}))
      << "the streaming recogniser's own text says nothing of the language";
  EXPECT_EQ(flags_after(tracker, false, {{kJapanese, "none"}, {kJapanese, "other"}}),
            (std::vector<bool>{false, false}));
  // The streak is 1 after the first entry, stays 1 through "yes" and the 0.5 s utterance, and
  // reaches 2 at the last.
  EXPECT_EQ(flags_after(tracker, true,
                        {{kEnglish, "en"}, {"yes", "en"}, {kEnglish, "en", true, 0.5},
                         {kEnglish, "en"}}),
            (std::vector<bool>{true, true, true, false}))
      << "short or brief utterances neither count nor break the streak";
  // Same tracker as above, yet the first English utterance does not clear the flag: the streak
  // that ended the previous run is not carried over.
  EXPECT_EQ(flags_after(tracker, true, {{kEnglish, "en"}, {kJapanese, "ja"}, {kEnglish, "en"}}),
            (std::vector<bool>{true, true, true}))
      << "uncovered speech starts the streak over";
}

// With a set language the flag follows that setting, even where the language heard points the
// other way.
TEST(LanguageTracker, ASetSourceLanguageDecidesAlone) {
  LanguageTracker tracker;
  EXPECT_TRUE(tracker.next_unsupported_flag("ja", false, kEnglish, 2.0, "en", true));
  EXPECT_FALSE(tracker.next_unsupported_flag("en", true, kJapanese, 2.0, "ja", true));
  EXPECT_EQ(tracker.dominant(), "") << "a set language keeps no history";
}

TEST(LanguageTracker, DominantLanguageNeedsTwoAndAMajority) {
  LanguageTracker tracker;
  // The returned flags are ignored here; the calls only add to the tracker's history.
  flags_after(tracker, false, {{kEnglish, "en"}});
  EXPECT_EQ(tracker.dominant(), "");
  flags_after(tracker, false, {{kJapanese, "ja"}});
  EXPECT_EQ(tracker.dominant(), "") << "one each: no majority";
  flags_after(tracker, false, {{kEnglish, "en"}});
  EXPECT_EQ(tracker.dominant(), "en");
  // Only the last five count.
  flags_after(tracker, false, {{kJapanese, "ja"}, {kJapanese, "ja"}, {kJapanese, "ja"}});
  // The last five are ja, en, ja, ja, ja, so Japanese holds four of them.
  EXPECT_EQ(tracker.dominant(), "ja");
  tracker.clear();
  EXPECT_EQ(tracker.dominant(), "");
}

}  // namespace
}  // namespace captions
