/*
 * Runs the engine as a child process on recorded speech and checks the high tier from two sides:
 * the events the engine prints and the requests the speech server logs. A scripted test sets the
 * server's behaviour through environment knobs, opens a session with them, sends a start command
 * and waits for "ready" before feeding audio. The fixture's request log links both sides, since
 * the knobs pass through it on the way in and the request helpers read from it afterwards.
 * Scripted answers are used up request by request, so tests wait for one utterance's outcome
 * before sending the next sentence. The last test swaps in the real llama-server and leaves the
 * log out.
 */
#include <gtest/gtest.h>
#include <unistd.h>  // access

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "support/host_session.h"
#include "support/request_log.h"

// The high-accuracy tier end to end: the engine launches the speech server
// given as "llamaBin" with the Qwen3-ASR model and its audio projector, and
// every finished utterance is re-recognised by it. The scripted stand-in's
// answers are set per request through SCRIPTED_LLM_ASR_PLAN.
namespace captions::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture for each test, so log_ and the counts taken from it start afresh
// and do not carry over between tests.
class HighTierFlow : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies can load models and
  // speech without checking for them again.
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // Sessions whose requests are inspected must get their environment from here: the knobs go
  // through the same log_ object that requests() and request_lines() read.
  Env env(Env knobs) const { return log_.env(std::move(knobs)); }
  std::vector<JsonValue> requests() const { return log_.bodies(); }
  std::vector<std::string> request_lines() const { return log_.lines(); }

  // Members given by a test are joined by the two that select this tier. The server defaults to
  // the scripted one; only the real-server test passes another path.
  static JsonValue high_start(JsonObject members = {}, const std::string& llama_bin = scripted_server_path()) {
    members.emplace("tier", "high");
    members.emplace("llamaBin", llama_bin);
    return start_command(std::move(members));
  }

  // Waits until `count` requests have been answered (or given up on) and the
  // worker has acted on the last answer.
  bool wait_requests(std::size_t count, HostSession& s) const {
    // Meant for utterances that are dropped, which give no final to wait for. The idle check runs
    // only once the count is reached, so a sentence sent afterwards cannot overtake the handling
    // of the last answer.
    return wait_until(std::to_string(count) + " requests to the speech server", [&] {
      s.read_available();  // the engine's output must not fill its pipe meanwhile
      return request_lines().size() >= count;
    }) && s.wait_worker_idle();
  }

  // One short sentence (about 2.5 s of speech) with a pause behind it, so
  // each is committed and refined on its own with nothing queued behind.
  static std::vector<std::int16_t> sentence(int which) {
    const auto audio = load_pcm16(speech_path("en_two_sentences.wav"));
    // At 16 kHz, 1600 samples are 0.1 s, so 43 of them make 68800 samples or 4.3 s. The speech
    // runs 1.00-3.56 s and 5.08-7.76 s, so the cut touches neither sentence. An argument of 0
    // takes the first part, any other value the second.
    const auto cut = audio.begin() + 43 * 1600;  // 4.3 s, inside the pause
    const std::vector<std::int16_t> part = which == 0 ? std::vector<std::int16_t>(audio.begin(), cut)
                                                      : std::vector<std::int16_t>(cut, audio.end());
    // The added silence lets the engine see the end of the sentence without needing more audio
    // from the test.
    return concat({part, silence_pcm16(2.0)});
  }

  // The first event of `type` in the run, waiting for it if need be (it
  // may have been read while audio was being sent).
  static std::optional<Event> first_of(HostSession& s, std::string_view type,
                                       milliseconds timeout = kDefaultWait) {
    // Counts over the whole run rather than waiting for a new event, so an event already read
    // satisfies it at once. A successful wait also means front() has an element to return.
    if (!s.wait_for_count(type, 1, timeout)) return std::nullopt;
    return s.of_type(type).front();
  }

  // Gives the whole list, so that comparing it with the expected codes also fails on an extra or
  // repeated error.
  static std::vector<std::string> codes(const HostSession& s) {
    std::vector<std::string> out;
    for (const Event& e : s.of_type("error")) out.push_back(e.str("code"));
    return out;
  }

  // A fatal assertion leaves only the function it stands in. Callers therefore wrap this in
  // ASSERT_NO_FATAL_FAILURE, or the test would run on after an engine that did not exit.
  static void finish_cleanly(HostSession& s) {
    const auto status = s.finish();
    ASSERT_TRUE(status.has_value()) << "engine did not exit";
    EXPECT_EQ(status->code, 0);
  }

  RequestLog log_{"asr"};
};

// The result refers into `request`, so callers keep the parsed request in a variable for as long
// as they use it.
const JsonObject& message(const JsonValue& request, std::size_t index) {
  return request.as_object().at("messages").as_array().at(index).as_object();
}
std::size_t message_count(const JsonValue& request) {
  return request.as_object().at("messages").as_array().size();
}

// Reads a little-endian WAV header field: bytes 80 3E 00 00 give 0x80 + (0x3E << 8) = 128 + 15872
// = 16000. The top byte is cast first because a byte of 0x80 or more shifted by 24 would overflow
// a signed int. There is no bounds check, so the caller must know that at + 3 lies inside the
// buffer.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST_F(HighTierFlow, RequestCarriesHotwordsAndWavAndFinalsTakeTheServersTextAndLanguage) {
  // A private copy of the models gives this session a path of its own, so searching command lines
  // for it finds this engine's servers and not those of another test.
  ModelsCopy models;
  // The blanks and the newline around the text are deliberate: the final must carry it trimmed.
  // Likewise the language name "German" must come out as the code "de".
  HostSession s({}, env({{"SCRIPTED_LLM_ASR_TEXT", "  served words \n"}, {"SCRIPTED_LLM_ASR_LANG", "German"}}));
  ASSERT_TRUE(s.send(high_start({{"modelsDir", models.path()}, {"hotwords", JsonArray{"Tallowin", "captions"}}})));
  ASSERT_TRUE(s.wait_for("ready"));
  // The speech server runs on the Qwen3-ASR model with its projector.
  EXPECT_FALSE(processes_mentioning(models.path() + "/mmproj-Qwen3-ASR").empty());

  ASSERT_TRUE(s.send_audio(sentence(0)));
  const auto final_event = first_of(s, "final");
  ASSERT_TRUE(final_event.has_value());
  EXPECT_EQ(final_event->str("sourceText"), "served words");
  EXPECT_EQ(final_event->str("sourceLang"), "de");
  EXPECT_TRUE(final_event->boolean("refined"));
  const auto metrics = first_of(s, "metrics");
  ASSERT_TRUE(metrics.has_value());
  EXPECT_FALSE(metrics->boolean("refineSkipped"));
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s));
  EXPECT_EQ(s.count("error"), 0u);
  EXPECT_TRUE(wait_no_process_mentions(models.path())) << "speech server left running";

  const auto lines = request_lines();
  // One sentence must cost exactly one request; a retry or a second utterance would show up here.
  ASSERT_EQ(lines.size(), 1u);
  const JsonValue request = requests().at(0);
  EXPECT_EQ(request.as_object().at("temperature"), JsonValue(0));
  EXPECT_EQ(request.as_object().at("model").as_string(), "qwen3-asr");
  EXPECT_EQ(request.as_object().at("max_tokens"), JsonValue(256));
  // The two messages are the system one with the hotwords and the user one with the audio. A
  // forced language would add an assistant message.
  ASSERT_EQ(message_count(request), 2u) << "no language prefill without a forced language";
  EXPECT_EQ(message(request, 0).at("role").as_string(), "system");
  const std::string hotwords = message(request, 0).at("content").as_string();
  EXPECT_NE(hotwords.find("Tallowin"), std::string::npos) << hotwords;
  EXPECT_NE(hotwords.find("captions"), std::string::npos) << hotwords;
  EXPECT_EQ(message(request, 1).at("role").as_string(), "user");
  const JsonArray& parts = message(request, 1).at("content").as_array();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].as_object().at("type").as_string(), "input_audio");
  const JsonObject& audio = parts[0].as_object().at("input_audio").as_object();
  EXPECT_EQ(audio.at("format").as_string(), "wav");

  // The audio is the utterance as a complete 16 kHz mono 16-bit WAV file.
  std::vector<std::uint8_t> wav;
  ASSERT_TRUE(base64_decode(audio.at("data").as_string(), wav));
  // Must stay fatal and come first: the fixed offsets read below reach byte 43, and size() - 44
  // would wrap around on a shorter buffer.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
  EXPECT_EQ(wav[22], 1);                 // mono
  EXPECT_EQ(le32(wav, 24), 16000u);      // sample rate
  EXPECT_EQ(wav[34], 16);                // bits per sample
  // The data length at offset 40 must account for everything after the 44-byte header, so a
  // truncated file or an extra chunk fails here.
  EXPECT_EQ(le32(wav, 40), wav.size() - 44);
  // 16000 samples of 2 bytes make 32000 bytes a second. The sentence holds 2.56 s of speech, about
  // 81920 bytes, in a clip of 6.3 s; the upper bound shows that the silence is not all sent along.
  const double seconds = (wav.size() - 44) / 32000.0;
  EXPECT_GT(seconds, 1.5);
  EXPECT_LT(seconds, 4.3);
}

// Both utterances take two requests, a plain one and a retry, which makes four in the log. The
// retry texts are separated by "|" and used in order, one for each utterance.
TEST_F(HighTierFlow, ForcedSourceLanguageIsRetriedWithAPrefillAndAConflictingScriptDropsTheUtterance) {
  // The server first hears English; the retry in Japanese answers Japanese
  // the first time and Korean (another script) the second time.
  HostSession s({}, env({{"SCRIPTED_LLM_ASR_RETRY_TEXT",
                          "今日はとても良い天気ですね。散歩に行きましょう。|"
                          "오늘은 날씨가 아주 좋네요. 산책하러 갑시다."}}));
  ASSERT_TRUE(s.send(high_start({{"sourceLang", "ja"}})));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(sentence(0)));
  const auto first = first_of(s, "final");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->str("sourceText"), "今日はとても良い天気ですね。散歩に行きましょう。");
  EXPECT_EQ(first->str("sourceLang"), "ja");
  EXPECT_TRUE(first->boolean("refined"));

  ASSERT_TRUE(s.send_audio(sentence(1)));
  // The second utterance is expected to vanish without a final, so the fourth request is the only
  // sign that it has been dealt with.
  ASSERT_TRUE(wait_requests(4, s));
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s));
  EXPECT_EQ(s.count("final"), 1u) << "the Korean retry answer drops its utterance";
  EXPECT_EQ(s.count("error"), 0u);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    // Even positions are the first attempts, odd ones the retries. With no hotwords there is no
    // system message, so a retry's two messages are the user's audio and the assistant's prefill.
    if (i % 2 == 0) {
      EXPECT_EQ(message_count(sent[i]), 1u) << "no hotwords, no prefill";
      continue;
    }
    ASSERT_EQ(message_count(sent[i]), 2u);
    EXPECT_EQ(message(sent[i], 0).at("role").as_string(), "user");
    EXPECT_EQ(message(sent[i], 1).at("role").as_string(), "assistant");
    EXPECT_EQ(message(sent[i], 1).at("content").as_string(), "language Japanese<asr_text>");
  }
}

// The three planned answers go to three sentences in order. Each dropped one is waited for by its
// request count before the next sentence is sent, which keeps answers and utterances paired.
TEST_F(HighTierFlow, NoSpeechAndBlankAnswersDropTheUtterance) {
  HostSession s({}, env({{"SCRIPTED_LLM_ASR_PLAN", "none,blank,ok"}}));
  ASSERT_TRUE(s.send(high_start()));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(sentence(0)));
  ASSERT_TRUE(wait_requests(1, s));
  ASSERT_TRUE(s.send_audio(sentence(1)));
  ASSERT_TRUE(wait_requests(2, s));
  ASSERT_TRUE(s.send_audio(concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(2.0)})));
  const auto final_event = first_of(s, "final");
  ASSERT_TRUE(final_event.has_value());
  EXPECT_EQ(final_event->str("sourceText"), "hello world");
  EXPECT_TRUE(final_event->boolean("refined"));
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s));
  // The count shows that neither dropped utterance produced a final of its own, early or late.
  EXPECT_EQ(s.count("final"), 1u);
  EXPECT_EQ(s.count("error"), 0u);
}

TEST_F(HighTierFlow, UnusableAnswersAreReportedWithTheirCodesAndTheStreamingTextIsKept) {
  struct Expected {
    std::string code;
    std::string message;
  };
  const std::vector<Expected> expected = {
      {"ASR_REFINE_PARSE_FAILED", "invalid JSON from speech refiner"},
      {"ASR_REFINE_PARSE_FAILED", "missing choices from speech refiner"},
      {"ASR_REFINE_PARSE_FAILED", "missing message from speech refiner"},
      {"ASR_REFINE_FAILED", "status=503"},
  };
  HostSession s({}, env({{"SCRIPTED_LLM_ASR_PLAN", "invalid,nochoices,nomessage,status503"},
                         {"SCRIPTED_LLM_ASR_TEXT", "served words"}}));
  ASSERT_TRUE(s.send(high_start()));
  ASSERT_TRUE(s.wait_for("ready"));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(s.send_audio(sentence(static_cast<int>(i % 2))));
    // Waiting for this utterance's final before sending the next sentence ties the i-th planned
    // answer to the i-th row of `expected`.
    ASSERT_TRUE(s.wait_for_count("final", i + 1));
  }
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s));

  const auto errors = s.of_type("error");
  ASSERT_EQ(errors.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(errors[i].str("code"), expected[i].code);
    EXPECT_EQ(errors[i].str("message"), expected[i].message);
  }
  // Each report comes before the final of its utterance, which keeps the
  // streaming recogniser's text.
  std::size_t seen_errors = 0;
  for (const Event& e : s.events()) {
    if (e.type() == "error") ++seen_errors;
    if (e.type() != "final") continue;
    // Utterance ids start at 1 and each utterance here has one error, so the final of utterance 3
    // must find exactly three errors before it. A report that came after its final would leave the
    // count one short.
    EXPECT_EQ(static_cast<std::int64_t>(seen_errors), e.integer("utteranceId")) << e.line;
    EXPECT_FALSE(e.boolean("refined"));
    // The server's text is set to something the speech does not say, so finding it here would mean
    // that an unusable answer had been taken.
    EXPECT_NE(e.str("sourceText"), "served words");
    EXPECT_FALSE(e.str("sourceText").empty());
  }
}

TEST_F(HighTierFlow, TwoTimeoutsTripTheBreakerOnceAndAnAnswerInTimeAfterTheCoolDownClosesIt) {
  // A 2.5 s utterance with streaming text waits at most 8.5 s for its
  // answer; the first two come far later, the later ones at once.
  HostSession s({}, env({{"SCRIPTED_LLM_ASR_PLAN", "slow20000,slow20000,ok"},
                         {"SCRIPTED_LLM_ASR_TEXT", "served words"}}));
  ASSERT_TRUE(s.send(high_start()));
  ASSERT_TRUE(s.wait_for("ready"));
  std::chrono::steady_clock::time_point tripped_at;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.send_audio(sentence(i % 2)));
    ASSERT_TRUE(s.wait_for_count("metrics", static_cast<std::size_t>(i + 1)));
    // Taken after the second utterance's metrics were read, so it is no earlier than the trip
    // itself. Waiting 10.5 s from here therefore outlasts the 10 s cool-down.
    if (i == 1) tripped_at = std::chrono::steady_clock::now();
  }
  // The breaker lets one request through 10 s after it tripped; answered in
  // time, it closes. Nothing shows the cool-down's end: its time must pass.
  s.read_until(tripped_at + std::chrono::milliseconds(10500));
  for (int i = 3; i < 5; ++i) {
    ASSERT_TRUE(s.send_audio(sentence(i % 2)));
    ASSERT_TRUE(s.wait_for_count("metrics", static_cast<std::size_t>(i + 1)));
  }
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s));

  // Two requests timed out but only one error is expected: it marks the breaker tripping, not the
  // single timeouts.
  EXPECT_EQ(codes(s), std::vector<std::string>{"ASR_REFINE_TOO_SLOW"});
  EXPECT_EQ(s.of_type("error").at(0).str("message"), "");
  const auto finals = s.of_type("final");
  ASSERT_EQ(finals.size(), 5u);
  // The first two finals lost their answers to the time limit and the third was not sent to the
  // server at all; all three fall back to the streaming text.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(finals[i].boolean("refined")) << finals[i].line;
    EXPECT_NE(finals[i].str("sourceText"), "served words");
  }
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_TRUE(finals[i].boolean("refined")) << finals[i].line;
    EXPECT_EQ(finals[i].str("sourceText"), "served words");
  }
  const auto metrics = s.of_type("metrics");
  EXPECT_FALSE(metrics[0].boolean("refineSkipped"));
  EXPECT_FALSE(metrics[1].boolean("refineSkipped"));
  EXPECT_TRUE(metrics[2].boolean("refineSkipped")) << "the tripped breaker skips utterances with text";
  EXPECT_FALSE(metrics[3].boolean("refineSkipped")) << "the probe after the cool-down";
  EXPECT_FALSE(metrics[4].boolean("refineSkipped"));
  // Five utterances less the one skipped while the breaker was open: two slow requests, the probe
  // and the one after it.
  EXPECT_EQ(request_lines().size(), 4u);
}

TEST_F(HighTierFlow, ServerDeathIsReportedOnceAndTheServerIsLaunchedAgain) {
  ModelsCopy models;
  // Dies on its first request, once; the one launched in its place "loads
  // its model" until the test lets it, so a few utterances meet the outage.
  const std::string crash_mark = log_.path() + ".crashed";
  const std::string loading = models.path() + "/.loading";
  HostSession s({}, env({{"SCRIPTED_LLM_EXIT_AFTER", "1"},
                         {"SCRIPTED_LLM_CRASH_MARK", crash_mark},
                         {"SCRIPTED_LLM_LOADING_FILE", loading},
                         {"SCRIPTED_LLM_ASR_TEXT", "served words"}}));
  ASSERT_TRUE(s.send(high_start({{"modelsDir", models.path()}})));
  ASSERT_TRUE(s.wait_for("ready"));
  // Created only after "ready", when the first server has already loaded, so it holds back just
  // the server launched in its place.
  std::ofstream(loading).put('\n');
  for (std::size_t sent = 0; sent < 3; ++sent) {
    ASSERT_TRUE(s.send_audio(sentence(static_cast<int>(sent % 2))));
    ASSERT_TRUE(s.wait_for_count("final", sent + 1));
  }
  std::remove(loading.c_str());
  // Tells apart the two ways the wait below can end. A lost final makes the condition true as
  // well, so the test stops at once and fails on this flag instead of sending sentences until the
  // time-out.
  bool finals_come = true;
  ASSERT_TRUE(wait_until("a final re-recognised by the relaunched server", [&] {
    const std::size_t before = s.count("final");
    finals_come = s.send_audio(sentence(static_cast<int>(before % 2))) && s.wait_for_count("final", before + 1);
    return !finals_come || s.of_type("final").back().boolean("refined");
  }));
  ASSERT_TRUE(finals_come);
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s));
  // The mark lies beside the request log, outside the models copy, so the test removes it itself.
  std::remove(crash_mark.c_str());

  std::size_t down = 0;
  for (const Event& e : s.of_type("error")) {
    if (e.str("code") == "ASR_HIGH_SERVER_DOWN") {
      ++down;
      EXPECT_EQ(e.str("message"), "local high-accuracy speech server exited unexpectedly");
    } else {
      EXPECT_EQ(e.str("code"), "ASR_REFINE_FAILED") << e.line;
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // text after the bracket is left open.
      EXPECT_EQ(e.str("message").rfind("status=0 (", 0), 0u) << e.line;
    }
  }
  EXPECT_EQ(down, 1u);
  const auto finals = s.of_type("final");
  // Three finals from the outage and at least one after it. The loop above stops at the first
  // refined final, so the last one must be refined and those before it must not be.
  ASSERT_GE(finals.size(), 4u);
  EXPECT_EQ(finals.back().str("sourceText"), "served words") << "the speech server never came back";
  for (std::size_t i = 0; i + 1 < finals.size(); ++i) {
    EXPECT_FALSE(finals[i].boolean("refined"));
    EXPECT_FALSE(finals[i].str("sourceText").empty());
  }
  EXPECT_TRUE(wait_no_process_mentions(models.path()));
}

TEST_F(HighTierFlow, RealLlamaServerWithTheTinyModelAndAudioProjector) {
  if (::access(real_llama_server_path().c_str(), X_OK) != 0) GTEST_SKIP() << "llama-server is not built";
  ModelsCopy models;
  HostSession s;
  ASSERT_TRUE(s.send(high_start({{"modelsDir", models.path()}}, real_llama_server_path())));
  // Accepting "error" too lets a failed launch end the wait and show its own message, instead of
  // running into the time-out.
  const auto ready = s.wait_for([](const Event& e) { return e.type() == "ready" || e.type() == "error"; });
  ASSERT_TRUE(ready.has_value());
  ASSERT_EQ(ready->type(), "ready") << ready->line;
  EXPECT_FALSE(processes_mentioning(models.path() + "/mmproj-Qwen3-ASR").empty());
  ASSERT_TRUE(s.send_audio(concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(2.0)})));
  // Whatever the random model says, the answer comes back as a final.
  const auto final_event = first_of(s, "final", milliseconds(180000));
  ASSERT_TRUE(final_event.has_value());
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  // The real model's words cannot be predicted, so the test asks only for a final, a normal exit
  // and no errors; any error is printed in full.
  for (const Event& e : s.of_type("error")) ADD_FAILURE() << e.line;
  EXPECT_TRUE(wait_no_process_mentions(models.path()));
}

}  // namespace
}  // namespace captions::testing
