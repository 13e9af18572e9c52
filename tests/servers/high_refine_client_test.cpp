/*
 * These tests follow one refinement request from both ends: the JSON body that is built, the
 * answer that is parsed, the time limit, and the breaker that stops requests after slow ones. Only
 * the silent-server test goes over a socket, to a scripted peer; the others call the functions
 * directly with fixed input. The breaker tests pass in their own time points, so cool-downs of
 * minutes are checked without sleeping. Within each breaker test the calls build on one another,
 * and their order matters.
 */
#include "servers/high_refine_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/scripted_peer.h"

namespace captions {
namespace {

TEST(HighRefineAnswer, ReadsTheFirstChoiceOrNamesWhatIsMissing) {
  const struct {
    std::string body;
    // An answer with no content still counts as ok with empty text; only a broken structure makes
    // it fail. The rows go inward: the JSON itself, then choices, then the message of the first
    // choice.
    bool ok;
    std::string text, language, error;
  } cases[] = {
      {R"({"choices":[{"message":{"content":"  hello there ","reasoning_content":"language English"}}]})",
       true, "hello there", "en", ""},
      {R"({"choices":[{"message":{"content":"x"}},{"message":{"content":"y"}}]})", true, "x", "", ""},
      {R"({"choices":[{"message":{}}]})", true, "", "", ""},
      {R"({"choices":[{"message":{"content":"","reasoning_content":"language None"}}]})", true, "",
       "none", ""},
      {"not json", false, "", "", "invalid JSON from speech refiner"},
      {"[1]", false, "", "", "invalid JSON from speech refiner"},
      {R"({"choices":[]})", false, "", "", "missing choices from speech refiner"},
      {R"({"choices":{}})", false, "", "", "missing choices from speech refiner"},
      {R"({"choices":[7]})", false, "", "", "missing message from speech refiner"},
      {R"({"choices":[{"message":"text"}]})", false, "", "", "missing message from speech refiner"},
  };
  for (const auto& c : cases) {
    const HighRefineResult r = parse_high_refine_answer(c.body);
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.text, c.text) << c.body;
    EXPECT_EQ(r.language, c.language) << c.body;
    // The flag is derived from the language column, so "language None" must give both the word
    // "none" and the flag, while an answer that names no language leaves the flag false.
    EXPECT_EQ(r.language_none, c.language == "none") << c.body;
    EXPECT_EQ(r.error_message, c.error) << c.body;
    // The table has no column for the code: every row with an error text expects the same parse
    // code, and every other row an empty one.
    EXPECT_EQ(r.error_code, c.error.empty() ? "" : "ASR_REFINE_PARSE_FAILED") << c.body;
  }
}

TEST(HighRefineBody, CarriesHotwordsAudioAndAForcedLanguage) {
  const std::vector<float> samples(1600, 0.0f);
  const auto body = parse_json(build_high_refine_body(samples.data(), samples.size(), {"Tallowin"}, "en"));
  // This has to be an ASSERT, since the next line dereferences the parsed body.
  ASSERT_TRUE(body && body->is(JsonKind::object));
  const JsonObject& root = body->as_object();
  EXPECT_EQ(root.at("model").as_string(), "qwen3-asr");
  const JsonArray& messages = root.at("messages").as_array();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].as_object().at("role").as_string(), "system");
  EXPECT_NE(messages[0].as_object().at("content").as_string().find("Tallowin"), std::string::npos);
  EXPECT_EQ(messages[1].as_object().at("role").as_string(), "user");
  // The forced language goes in as a last message that already holds the start of the answer, with
  // the code "en" spelled out as "English".
  EXPECT_EQ(messages[2].as_object().at("content").as_string(), "language English<asr_text>");

  // The system message and the language message are both optional, so dropping hotwords and
  // language takes the count from three to one.
  const auto plain = parse_json(build_high_refine_body(samples.data(), samples.size(), {}, ""));
  ASSERT_TRUE(plain && plain->is(JsonKind::object));
  EXPECT_EQ(plain->as_object().at("messages").as_array().size(), 1u) << "no hotwords, no language";
}

// A server that answers neither the request nor its health is given up
// without an error of its own (the caller reports the outage) and without
// counting as slow.
TEST(HighRefineRequest, SilentServerThatIsGoneIsUnresponsiveNotSlow) {
  // The peer takes the request and then holds the connection open without a word. Closing it
  // instead would end the request by a disconnect, and the silence check would not be what is
  // tested.
  testing::ScriptedPeer silent([](testing::PeerConnection& c) {
    c.read_request();
    c.wait_for_client_close();
  });
  SseSilenceCheck gone;
  // A short interval keeps the test quick: the first check already hears that the peer is gone,
  // long before a time limit could set timed_out.
  gone.every_ms = 50;
  gone.peer_alive = [] { return false; };
  const std::vector<float> samples(16000, 0.1f);
  const HighRefineResult r =
      request_high_refine(ServerEndpoint::tcp(silent.port()), samples.data(), samples.size(), true, {}, "", gone);
  EXPECT_TRUE(r.unresponsive);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.error_code, "");
}

TEST(HighRefineBreaker, TripsOnceAfterTwoSlowInARow) {
  // One time point serves every call, so here the count of slow answers alone decides, not the
  // time between them.
  const auto t = HighRefineBreaker::Clock::now();
  HighRefineBreaker breaker;
  EXPECT_FALSE(breaker.record(true, t));
  EXPECT_TRUE(breaker.record(true, t));
  // The return value reports the moment of tripping, not the state: a third slow answer returns
  // false although the breaker stays tripped.
  EXPECT_FALSE(breaker.record(true, t));
  EXPECT_TRUE(breaker.tripped);

  HighRefineBreaker interrupted;
  EXPECT_FALSE(interrupted.record(true, t));
  // An answer in time clears the count, so slow, in time, slow leaves it at one and does not trip.
  EXPECT_FALSE(interrupted.record(false, t));
  EXPECT_FALSE(interrupted.record(true, t));
  EXPECT_FALSE(interrupted.tripped);
}

// Once tripped it blocks for a cool-down, then lets one probe through: a
// probe in time closes it (a later trip is reported again), a slow probe
// blocks for twice as long, up to the limit.
TEST(HighRefineBreaker, HalfOpensAfterTheCoolDownAndClosesOnAnAnswerInTime) {
  using std::chrono::seconds;
  const auto t0 = HighRefineBreaker::Clock::now();
  HighRefineBreaker breaker;
  EXPECT_FALSE(breaker.blocking(t0));
  breaker.record(true, t0);
  ASSERT_TRUE(breaker.record(true, t0));
  EXPECT_TRUE(breaker.blocking(t0 + seconds(9)));
  EXPECT_FALSE(breaker.blocking(t0 + seconds(10)));  // half-open: a probe may go

  // The doubled wait runs from the time of this failed probe, not from the first trip: 12 s plus
  // 20 s blocks until 32 s.
  breaker.record(true, t0 + seconds(12));  // the probe timed out too
  EXPECT_TRUE(breaker.blocking(t0 + seconds(31)));
  EXPECT_FALSE(breaker.blocking(t0 + seconds(32)));
  auto at = t0 + seconds(32);
  // All six are recorded at the same instant, so the waits do not add up; each replaces the last,
  // and the block ends 160 s after that instant.
  for (int i = 0; i < 6; ++i) breaker.record(true, at);  // 40, 80, 160, 160 ... s
  EXPECT_TRUE(breaker.blocking(at + seconds(159)));
  EXPECT_FALSE(breaker.blocking(at + seconds(160)));

  EXPECT_FALSE(breaker.record(false, at + seconds(160)));  // answered in time
  EXPECT_FALSE(breaker.tripped);
  EXPECT_FALSE(breaker.blocking(at + seconds(160)));
  // Closing also resets the count and the wait: it takes two slow answers again, and the second,
  // at 162 s, blocks for the first 10 s, until 172 s.
  EXPECT_FALSE(breaker.record(true, at + seconds(161)));
  EXPECT_TRUE(breaker.record(true, at + seconds(162))) << "a new outage is reported again";
  EXPECT_TRUE(breaker.blocking(at + seconds(171)));
  EXPECT_FALSE(breaker.blocking(at + seconds(172)));
}

TEST(HighRefineTimeout, ClampsToTheUtteranceLength) {
  // With the flag true the limit is 6000 ms plus the utterance length, at most 60000. A negative
  // length counts as zero, 2500 gives 8500, and 54000 lands exactly on the cap. With the flag
  // false the length plays no part.
  EXPECT_EQ(high_refine_timeout_ms(-5, true), 6000);
  EXPECT_EQ(high_refine_timeout_ms(2500, true), 8500);
  EXPECT_EQ(high_refine_timeout_ms(54000, true), 60000);
  EXPECT_EQ(high_refine_timeout_ms(90000, true), 60000);
  EXPECT_EQ(high_refine_timeout_ms(100, false), 60000);
}

}  // namespace
}  // namespace captions
