/*
 * Runs the engine as a child process and checks what its host sees of translation: deltas, finals,
 * errors, a server that dies and a stop in mid-stream. A session sends a start command, waits for
 * "ready", sends speech and then reads back the stored events. Some tests also compare those
 * events with the request bodies that the server logged. The finals' source text is "hello world",
 * so a request with any other source came from a draft. The scripted server's behaviour is set
 * through environment variables, fixed when the session is created.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/host_session.h"
#include "support/request_log.h"

// Translation end to end: the engine launches the model server given as
// "llamaBin" through its own supervisor and streams translations from it.
// The scripted stand-in answers "[<language>] <source text>".
namespace captions::testing {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Googletest builds a new fixture for each test, so the request log is separate too. The helpers
// that read it are called after the session has finished, when no more requests can be added.
class TranslationFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // A session must get its environment from here, even with no knobs, if the test later reads the
  // prompts, because this is what ties the server to log_.
  Env env(Env knobs) const { return log_.env(std::move(knobs)); }

  // The last user message (the prompt) of every translation request the
  // server received.
  std::vector<std::string> requested_prompts() const {
    // One entry per request, in the log's order. A later user message overwrites an earlier one,
    // and a body without any gives an empty string, so indexes still match the requests.
    std::vector<std::string> out;
    for (const JsonValue& body : log_.bodies()) {
      std::string user;
      for (const JsonValue& m : body.as_object().at("messages").as_array()) {
        if (m.as_object().at("role").as_string() == "user") user = m.as_object().at("content").as_string();
      }
      out.push_back(user);
    }
    return out;
  }

  // The source texts of those requests: what follows the prompt's last
  // blank line.
  std::vector<std::string> requested_sources() const {
    // For a prompt ending in "...\n\nhello world", rfind gives the place of the first newline of
    // the last pair, and adding 2 leaves "hello world". A prompt without a blank line is kept
    // whole.
    std::vector<std::string> out;
    for (const std::string& prompt : requested_prompts()) {
      const std::size_t blank = prompt.rfind("\n\n");
      out.push_back(blank == std::string::npos ? prompt : prompt.substr(blank + 2));
    }
    return out;
  }

  // The silent tail lets the last utterance end by its pause. Tests wait for that final while the
  // session is still open, so they can't rely on the end of the input to bring it.
  static std::vector<std::int16_t> speech(const std::string& name, double tail_s = 2.0) {
    return concat({load_pcm16(speech_path(name)), silence_pcm16(tail_s)});
  }

  // The first sentence at a live pace, so drafts are translated while it is
  // spoken; the rest at once. Returns once both finals are in and the
  // engine has exited.
  static void speak_two_sentences_live(HostSession& s) {
    // 4 * 16000 samples are 4 s at 16 kHz. The first sentence ends at about 3.6 s, so all of it
    // goes out at the live pace.
    const auto audio = speech("en_two_sentences.wav");
    const auto live_end = audio.begin() + 4 * 16000;
    // A failed ASSERT returns from this helper only. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE, or they would go on with a half-finished session.
    ASSERT_TRUE(s.send_audio_paced({audio.begin(), live_end}, milliseconds(100)));
    ASSERT_TRUE(s.send_audio({live_end, audio.end()}));
    ASSERT_TRUE(s.wait_for_count("final", 2));
    ASSERT_TRUE(s.finish().has_value());
  }

  RequestLog log_{"mt"};
};

TEST_F(TranslationFlow, FinalsAreTranslatedAndStreamAsDeltasWithoutDraftTranslation) {
  // "[French] hello world" has 20 characters, so pieces of 2 make 10, and at 60 ms each the answer
  // takes about 600 ms. Sent at once, it could arrive too quickly to show several deltas.
  HostSession s({}, env({{"SCRIPTED_LLM_CHUNK_CHARS", "2"}, {"SCRIPTED_LLM_DELAY_MS", "60"}}));
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(speech("en_two_sentences.wav")));
  ASSERT_TRUE(s.wait_for_count("final", 2));
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);

  const auto& events = s.events();
  for (std::int64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    std::vector<std::string> deltas;
    // Points into the session's stored events, which no longer grow once finish() has returned.
    // While it is null, no final of this utterance has been passed, which is how a late delta is
    // caught.
    const Event* final_event = nullptr;
    for (const Event& e : events) {
      if (e.integer("utteranceId") != id) continue;
      if (e.type() == "translation_delta") {
        EXPECT_EQ(final_event, nullptr) << "delta after the final";
        // Compares the complete list of keys, so an added, missing or reordered member fails here.
        EXPECT_EQ(e.keys_in_line_order(), (std::vector<std::string>{"delta", "text", "tsMs", "type", "utteranceId"}));
        deltas.push_back(e.str("text"));
      } else if (e.type() == "final") {
        final_event = &e;
      }
    }
    ASSERT_NE(final_event, nullptr);
    EXPECT_EQ(final_event->str("translatedText"), "[French] hello world");
    EXPECT_EQ(final_event->str("targetLang"), "fr");
    EXPECT_FALSE(final_event->boolean("sameLanguageSkipped"));
    // find() gives npos, which is greater than any size, when the text is absent, and an index
    // below the size when it is present. The check therefore passes only if no zero time was
    // written.
    EXPECT_GT(final_event->line.find("\"mtTotalMs\":0,"), final_event->line.size()) << "no translation time";
    // About 10 pieces 60 ms apart: several deltas, each the text so far.
    EXPECT_GE(deltas.size(), 2u);
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      // rfind(x, 0) == 0 tests for a prefix. With the growth check below, "[F" then "[Fre" passes,
      // while a repeated delta or one holding only the new piece fails.
      EXPECT_EQ(std::string("[French] hello world").rfind(deltas[i], 0), 0u) << deltas[i];
      if (i > 0) {
        EXPECT_GT(deltas[i].size(), deltas[i - 1].size());
      }
    }
  }
  EXPECT_EQ(s.count("error"), 0u);
}

TEST_F(TranslationFlow, DraftTranslationsArriveAsOneDeltaEachAndFinalsDoNotStream) {
  HostSession s({}, env({{"SCRIPTED_LLM_DELAY_MS", "20"}}));
  ASSERT_TRUE(s.send(start_command(translation_members("fr", true))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_NO_FATAL_FAILURE(speak_two_sentences_live(s));

  std::set<std::string> draft_translations;
  // A set, because the same draft text may be requested more than once. Sources equal to the full
  // sentence are left out, so a delta carrying a final's translation is not found in it.
  for (const std::string& source : requested_sources()) {
    if (source != "hello world") draft_translations.insert("[French] " + source);
  }
  ASSERT_FALSE(draft_translations.empty()) << "no draft was translated";
  const auto deltas = s.of_type("translation_delta");
  ASSERT_FALSE(deltas.empty());
  // A requested draft translation need not reach the host, so fewer deltas are accepted. More
  // would mean that one was sent in pieces or repeated.
  EXPECT_LE(deltas.size(), draft_translations.size());
  for (const Event& d : deltas) {
    // A whole draft translation, never a piece of one or of a final.
    EXPECT_TRUE(draft_translations.contains(d.str("text"))) << d.line;
  }
  for (const Event& f : s.of_type("final")) EXPECT_EQ(f.str("translatedText"), "[French] hello world");
  EXPECT_EQ(s.count("error"), 0u);
}

TEST_F(TranslationFlow, FailedRequestsAreReportedOnceForDraftsAndEveryTimeForFinals) {
  HostSession s({}, env({{"SCRIPTED_LLM_FAIL", "1"}}));
  ASSERT_TRUE(s.send(start_command(translation_members("fr", true))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_NO_FATAL_FAILURE(speak_two_sentences_live(s));

  std::size_t draft_requests = 0;
  std::size_t final_requests = 0;
  // The conditional yields the counter itself, not its value, so ++ changes the chosen one:
  // "hello" counts as a draft request, "hello world" as a final's.
  for (const std::string& source : requested_sources()) ++(source == "hello world" ? final_requests : draft_requests);
  EXPECT_EQ(final_requests, 2u);
  EXPECT_GE(draft_requests, 2u) << "the draft latch needs two failing drafts";
  const auto errors = s.of_type("error");
  // Two final requests give 2 + 1 = 3 errors: one for each final and a single one for all the
  // drafts together, however many failed.
  EXPECT_EQ(errors.size(), final_requests + 1);
  for (const Event& e : errors) EXPECT_EQ(e.str("code"), "MT_REQUEST_FAILED") << e.line;
  for (const Event& f : s.of_type("final")) {
    // A failed translation must not cost the caption: the final still comes, with its source text
    // and an empty translation.
    EXPECT_EQ(f.str("translatedText"), "");
    EXPECT_EQ(f.str("sourceText"), "hello world");
  }
  EXPECT_EQ(s.count("translation_delta"), 0u);
}

TEST_F(TranslationFlow, ServerDyingMidRunIsReportedOnceAndLaunchedAgain) {
  // The server exits while streaming its first answer (once: the server
  // launched in its place keeps serving).
  const std::string crash_mark = log_.path() + ".crashed";
  HostSession s({}, env({{"SCRIPTED_LLM_EXIT_AFTER", "1"}, {"SCRIPTED_LLM_CRASH_MARK", crash_mark}}));
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(speech("m3_other_sentence.wav")));
  ASSERT_TRUE(s.wait_for_count("final", 1));
  // Finals go on while the server is launched again, then are translated.
  bool finals_come = true;
  // Each poll speaks one more sentence and waits for its final, counted from before the sending. A
  // failed send or a missing final also ends the polling, so that a dead session isn't retried
  // until the timeout; finals_come then tells the two outcomes apart.
  ASSERT_TRUE(wait_until("a final translated by the relaunched server", [&] {
    const std::size_t before = s.count("final");
    finals_come = s.send_audio(speech("f3_other_sentence.wav")) && s.wait_for_count("final", before + 1);
    return !finals_come || !s.of_type("final").back().str("translatedText").empty();
  }));
  ASSERT_TRUE(finals_come);
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);

  std::size_t down = 0;
  for (const Event& e : s.of_type("error")) {
    if (e.str("code") == "MT_SERVER_DOWN") {
      ++down;
      EXPECT_EQ(e.str("message"), "local translation backend is unavailable");
    } else {
      // The request cut off by the exit, when it ended before the exit was seen.
      EXPECT_EQ(e.str("code"), "MT_REQUEST_FAILED") << e.line;
    }
  }
  // Zero is accepted as well, since the cut-off request may have been reported as
  // MT_REQUEST_FAILED instead.
  EXPECT_LE(down, 1u);
  const auto finals = s.of_type("final");
  EXPECT_EQ(finals.front().str("translatedText"), "") << "a cut-off answer is no translation";
  EXPECT_EQ(finals.back().str("translatedText"), "[French] hello world") << "the server never came back";
  for (const Event& f : finals) EXPECT_EQ(f.str("sourceText"), "hello world");
}

// The server reports an error two pieces into its answer and then streams
// on: nothing after the error reaches the host, and the request fails.
TEST_F(TranslationFlow, NothingAfterAnErrorPayloadIsShownAsTranslation) {
  // Two pieces of 2 characters come before the error: "[F" and "re", so the longest text the host
  // may see is "[Fre".
  HostSession s({}, env({{"SCRIPTED_LLM_ERROR_AFTER", "2"},
                         {"SCRIPTED_LLM_CHUNK_CHARS", "2"},
                         {"SCRIPTED_LLM_DELAY_MS", "130"}}));
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(speech("m3_other_sentence.wav")));
  ASSERT_TRUE(s.wait_for_count("final", 1));
  ASSERT_TRUE(s.finish().has_value());

  const auto deltas = s.of_type("translation_delta");
  EXPECT_FALSE(deltas.empty()) << "the pieces before the error stream as usual";
  for (const Event& d : deltas) {
    // The fixed text is searched for the delta, not the other way round: "[F" and "[Fre" are
    // prefixes of it, while "[Frenc" is longer and fails.
    EXPECT_EQ(std::string("[Fre").rfind(d.str("text"), 0), 0u) << "after the error: " << d.line;
  }
  EXPECT_EQ(s.of_type("final")[0].str("translatedText"), "");
  // Must be fatal, because the next lines index the first error.
  ASSERT_EQ(s.count("error"), 1u);
  EXPECT_EQ(s.of_type("error")[0].str("code"), "MT_REQUEST_FAILED");
  EXPECT_EQ(s.of_type("error")[0].str("message"), "status=500 (stream_error: scripted stream error)");
}

TEST_F(TranslationFlow, LiveSettingsApplyFromTheNextUtterance) {
  // No knobs are needed, but the prompts are read at the end, so the log still has to be attached.
  HostSession s({}, env({}));
  JsonObject members = translation_members("fr", false);
  members["glossary"] = JsonArray{JsonObject{{"src", "hello"}, {"tgt", "salut"}}};
  ASSERT_TRUE(s.send(start_command(members)));
  ASSERT_TRUE(s.wait_for("ready"));
  const auto sentence = speech("m3_other_sentence.wav");
  ASSERT_TRUE(s.send_audio(sentence));
  ASSERT_TRUE(s.wait_for_count("final", 1));

  // No target language (or an empty one) changes nothing; "update_glossary"
  // without lists empties the glossary.
  ASSERT_TRUE(s.send_line(R"({"cmd":"set_target_lang"})"));
  // Sent after the first final and before the next audio, so the second utterance is the first one
  // these commands can affect.
  ASSERT_TRUE(s.send_line(R"({"cmd":"set_target_lang","targetLang":""})"));
  ASSERT_TRUE(s.send_line(R"({"cmd":"update_glossary"})"));
  ASSERT_TRUE(s.send_audio(sentence));
  ASSERT_TRUE(s.wait_for_count("final", 2));

  ASSERT_TRUE(s.send_line(R"({"cmd":"set_target_lang","targetLang":"de"})"));
  // A language the streaming recogniser does not cover: no more drafts.
  ASSERT_TRUE(s.send_line(R"({"cmd":"set_source_lang","sourceLang":"ja"})"));
  // Taken before the audio is sent. Drafts of the earlier utterances lie below this index and are
  // allowed.
  const std::size_t before_ja = s.events().size();
  ASSERT_TRUE(s.send_audio(sentence));
  ASSERT_TRUE(s.wait_for_count("final", 3));
  ASSERT_TRUE(s.finish().has_value());

  const auto finals = s.of_type("final");
  EXPECT_EQ(finals[0].str("translatedText"), "[French] hello world");
  EXPECT_EQ(finals[1].str("translatedText"), "[French] hello world");
  EXPECT_EQ(finals[1].str("targetLang"), "fr");
  EXPECT_EQ(finals[2].str("targetLang"), "de");
  EXPECT_EQ(finals[2].str("translatedText"), "[German] hello world");
  const auto prompts = requested_prompts();
  // Draft translation is off, so there is one request per final, and prompts[i] belongs to
  // finals[i].
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_NE(prompts[0].find("salut"), std::string::npos) << "glossary of the start command";
  EXPECT_EQ(prompts[1].find("salut"), std::string::npos) << "glossary emptied";
  for (std::size_t i = before_ja; i < s.events().size(); ++i) EXPECT_NE(s.events()[i].type(), "draft");
}

TEST_F(TranslationFlow, StopWhileATranslationStreamsReturnsPromptly) {
  // Twenty pieces a second and a half apart: half a minute to finish.
  ModelsCopy models;
  HostSession s({}, env({{"SCRIPTED_LLM_CHUNK_CHARS", "1"}, {"SCRIPTED_LLM_DELAY_MS", "1500"}}));
  JsonObject members = translation_members("fr", false);
  // Uses a models directory of this test's own, so its path identifies the processes started here.
  // The check at the end would otherwise also match servers of other tests that use the shared
  // models.
  members["modelsDir"] = models.path();
  ASSERT_TRUE(s.send(start_command(members)));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(speech("m3_other_sentence.wav")));
  // The first delta proves that the answer is under way when the stop is sent. Without this wait
  // the test could stop an idle server.
  ASSERT_TRUE(s.wait_for_count("translation_delta", 1));
  const std::size_t before = s.events().size();
  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.send_line(R"({"cmd":"stop"})"));
  const auto status = s.drain_until_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // The whole answer takes 20 * 1.5 = 30 s, so a stop that waited for it would miss this bound by
  // far.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(15));
  // After the stop the unfinished utterance is dropped: it gives no final, no metrics and no error
  // for the broken-off request. Other event types may still arrive.
  for (std::size_t i = before; i < s.events().size(); ++i) {
    const std::string type = s.events()[i].type();
    EXPECT_TRUE(type != "final" && type != "translation_delta" && type != "error" && type != "metrics")
        << s.events()[i].line;
  }
  EXPECT_TRUE(wait_no_process_mentions(models.path())) << "translation server left running";
}

TEST_F(TranslationFlow, RealLlamaServerOnTheTinyModel) {
  if (::access(real_llama_server_path().c_str(), X_OK) != 0) GTEST_SKIP() << "llama-server is not built";
  HostSession s;
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false, real_llama_server_path()))));
  // Waits for either type, so a server that fails to start shows its error line at once instead of
  // a timeout.
  const auto ready = s.wait_for([](const Event& e) { return e.type() == "ready" || e.type() == "error"; });
  ASSERT_TRUE(ready.has_value());
  ASSERT_EQ(ready->type(), "ready") << ready->line;
  ASSERT_TRUE(s.send_audio(speech("m3_other_sentence.wav")));
  // Events that arrived while the audio was being sent are already stored.
  ASSERT_TRUE(s.wait_for_count("final", 1, milliseconds(180000)));
  // Holds its own copy of the event, which stays valid whatever becomes of the list it was taken
  // from.
  const auto final_event = std::optional<Event>(s.of_type("final").front());
  EXPECT_EQ(final_event->str("sourceText"), "hello world");
  EXPECT_EQ(final_event->str("targetLang"), "fr");
  // The words can't be predicted, so only their presence is checked.
  EXPECT_FALSE(final_event->str("translatedText").empty()) << "the tiny model's random words";
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.count("error"), 0u);
}

}  // namespace
}  // namespace captions::testing
