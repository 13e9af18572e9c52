#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/strict_utf8.h"
#include "support/host_session.h"

// Input the host should not send never ends the run: unusable lines are
// answered with one error event each, unusable audio is dropped.
namespace captions::testing {
namespace {

void expect_error(const Event& e, const std::string& code, const std::string& message) {
  EXPECT_EQ(e.str("code"), code) << e.line;
  EXPECT_EQ(e.str("message"), message) << e.line;
  EXPECT_EQ(e.integer("tsMs"), 0) << e.line;
  EXPECT_EQ(e.keys_in_line_order(), (std::vector<std::string>{"code", "message", "tsMs", "type"}));
}

TEST(BadInput, UnusableLinesAreAnsweredAndTheRunGoesOn) {
  struct Case {
    std::string line;
    const char* code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"[1,2]", "BAD_JSON", ""},
      {"\"start\"", "BAD_JSON", ""},
      {R"({"cmd":)", "BAD_JSON", "unexpected end of JSON"},
      {"   ", "BAD_JSON", "unexpected end of JSON"},
      {R"({"cmd":"ping"})", "UNKNOWN_CMD", "unknown command: ping"},
      {R"({"cmd":5})", "UNKNOWN_CMD", "unknown command: "},
      {R"({"command":"start"})", "UNKNOWN_CMD", "unknown command: "},
      {R"({"cmd":"Start"})", "UNKNOWN_CMD", "unknown command: Start"},
      {R"({"cmd":"say \"hi\"\n"})", "UNKNOWN_CMD", "unknown command: say \"hi\"\n"},
  };
  HostSession s;
  for (const Case& c : cases) ASSERT_TRUE(s.send_line(c.line));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto e = s.next();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->type(), "error");
    expect_error(*e, c.code, c.message);
  }
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.events().size(), cases.size());
}

TEST(BadInput, CommandsBeforeStartAndHugeLinesAreHarmless) {
  HostSession s;
  const std::vector<std::string> before_start = {
      R"({"cmd":"audio","pcm16Base64":"AAABAAIA"})",
      R"({"cmd":"audio","sysPcm16Base64":"AAAB","micPcm16Base64":"AAAB"})",
      R"({"cmd":"set_audio_source","audioSource":7})",
      R"({"cmd":"set_max_speakers","maxSpeakers":-2})",
      R"({"cmd":"recluster_speakers","maxSpeakers":"2"})",
      R"({"cmd":"update_glossary"})",
      R"({"cmd":"update_glossary","hotwords":[1,"x"],"glossary":[{"src":""},{"src":"a"}]})",
      R"({"cmd":"set_target_lang"})",
      R"({"cmd":"set_source_lang","sourceLang":"ja"})",
      R"({"cmd":"set_draft_translation","enabled":0})",
  };
  for (const auto& line : before_start) ASSERT_TRUE(s.send_line(line));
  // Ten megabytes of audio (ignored before "start"), then ten megabytes
  // that are not JSON (one error).
  ASSERT_TRUE(s.send_line(R"({"cmd":"audio","pcm16Base64":")" + std::string(10 << 20, 'A') + "\"}"));
  ASSERT_TRUE(s.send_line("{" + std::string(10 << 20, ' ') + "x"));
  ASSERT_TRUE(s.send_line(R"({"cmd":"ping"})"));
  const auto first = s.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->str("code"), "BAD_JSON");
  const auto second = s.next();
  ASSERT_TRUE(second.has_value());
  expect_error(*second, "UNKNOWN_CMD", "unknown command: ping");
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.events().size(), 2u);
}

TEST(BadInput, UnusableAudioIsDroppedWhileRunning) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  // Wrongly typed members take their defaults: threads "1" is 4, tier 3 is
  // "standard", and enableTranslation 0 leaves translation on.
  HostSession s;
  JsonObject members = translation_members("fr", false);
  members["threads"] = "1";
  members["tier"] = 3;
  members["enableTranslation"] = 0;
  ASSERT_TRUE(s.send(start_command(members)));
  ASSERT_TRUE(s.wait_for("ready"));
  const auto speech = concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(2.0)});
  // Each block of speech arrives in an unusable form first: with a space in
  // its Base64, cut to one byte, or as two tracks one of which is broken
  // (the valid single track beside them is not used).
  for (std::size_t at = 0; at < speech.size(); at += 1600) {
    const std::size_t n = std::min<std::size_t>(1600, speech.size() - at);
    const std::string good = audio_line(speech.data() + at, n);
    const std::string b64 = pcm16_base64(speech.data() + at, n);
    ASSERT_TRUE(s.send_line(R"({"cmd":"audio","pcm16Base64":" )" + b64 + "\"}"));
    ASSERT_TRUE(s.send_line(R"({"cmd":"audio","pcm16Base64":"AQ=="})"));
    ASSERT_TRUE(s.send_line(R"({"cmd":"audio","sysPcm16Base64":"*","micPcm16Base64":")" + b64 +
                            R"(","pcm16Base64":")" + b64 + "\"}"));
    ASSERT_TRUE(s.send_line(good));
  }
  // The final may already have arrived while the audio was being sent.
  ASSERT_TRUE(s.wait_for_count("final", 1));
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // Only the good copy was heard: one utterance, and no error events.
  const auto finals = s.of_type("final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_NEAR(static_cast<double>(finals[0].integer("startMs")), 500.0, 400.0);
  EXPECT_NEAR(static_cast<double>(finals[0].integer("endMs")), 5800.0, 400.0);
  EXPECT_EQ(finals[0].str("translatedText"), "[French] hello world");
  EXPECT_EQ(s.count("error"), 0u);
}

// Whatever thread count a "start" asks for, the engine starts: 2147483647
// (and 1e300, which reads as that) used to end it with an uncaught
// exception from the speech library (exit 134, no event).
TEST(BadInput, AnyThreadCountStartsTheEngine) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  for (const JsonValue& threads : {JsonValue(0), JsonValue(-1), JsonValue(2147483647), JsonValue(1e300)}) {
    SCOPED_TRACE(stringify_json(threads));
    HostSession s;
    ASSERT_TRUE(s.send(start_command(JsonObject{{"threads", threads}})));
    EXPECT_TRUE(s.wait_for("ready").has_value());
    const auto status = s.finish();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(s.count("error"), 0u);
    EXPECT_EQ(s.process().stderr_text(), "");
  }
}

// Resident memory of a process in MiB (Linux: /proc/<pid>/status).
double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1.0;
}

// One huge line (100 MB of audio) is handled, then the memory it took is
// given back: the line, the buffer it was read into, its JSON and its
// decoded audio. The engine used to hold on to about 250 MB after it.
TEST(BadInput, AHugeLineLeavesNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory on purpose";
#endif
  HostSession s;
  ASSERT_TRUE(s.send_line(R"({"cmd":"ping"})"));
  ASSERT_TRUE(s.wait_for("error"));
  const double before = resident_mib(s.process().pid());
  ASSERT_TRUE(s.send_line(R"({"cmd":"audio","pcm16Base64":")" + std::string(100 << 20, 'A') + "\"}"));
  ASSERT_TRUE(s.send_line(R"({"cmd":"ping"})"));
  ASSERT_TRUE(s.wait_for_count("error", 2));
  const double after = resident_mib(s.process().pid());
  EXPECT_LT(after - before, 40.0) << "before " << before << " MiB, after " << after << " MiB";
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
}

// A host that puts bytes which are not UTF-8 into every text of its
// commands. Some come straight back in events (an unknown "cmd", the target
// language), others go into the model requests (glossary, hotwords, target
// language). Every line that comes back must be UTF-8, as a strict JSON
// reader in the host requires, and the translations must still work: the
// server reads request bodies as UTF-8 only.
TEST(BadInput, EveryLineIsUtf8WhateverBytesTheCommandsCarry) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  std::mt19937 random(14);
  const auto odd = [&random] { return testing::fuzzy_text(random, 6); };
  HostSession s;
  JsonObject members = translation_members("fr" + odd(), false);
  members["tier"] = odd();
  members["audioSource"] = odd();
  members["hotwords"] = JsonArray{odd(), odd(), "Tallowin"};
  // "hello" is in every final (the offline recogniser's text), so its odd
  // rendering is in every translation request.
  members["glossary"] = JsonArray{JsonObject{{"src", "hello"}, {"tgt", odd()}},
                                  JsonObject{{"src", odd()}, {"tgt", odd()}, {"keep", true}}};
  ASSERT_TRUE(s.send(start_command(members)));
  ASSERT_TRUE(s.wait_for("ready"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.send(JsonObject{{"cmd", odd()}}));
  ASSERT_TRUE(s.send(JsonObject{{"cmd", "set_target_lang"}, {"targetLang", "de" + odd()}}));
  ASSERT_TRUE(s.send(JsonObject{{"cmd", "update_glossary"},
                                {"hotwords", JsonArray{odd()}},
                                {"glossary", JsonArray{JsonObject{{"src", "world"}, {"tgt", odd()}},
                                                       JsonObject{{"src", "hello"}, {"tgt", odd()}}}}}));
  ASSERT_TRUE(s.send(JsonObject{{"cmd", "set_audio_source"}, {"audioSource", odd()}}));
  ASSERT_TRUE(s.send_audio(concat({load_pcm16(speech_path("en_two_sentences.wav")), silence_pcm16(2.0)})));
  ASSERT_TRUE(s.wait_for_count("final", 2));
  ASSERT_TRUE(s.send(JsonObject{{"cmd", odd()}}));
  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);

  for (const Event& e : s.events()) {
    EXPECT_TRUE(testing::is_strict_utf8(e.line)) << ::testing::PrintToString(e.line);
    EXPECT_TRUE(e.value.is(JsonKind::object)) << e.line;
  }
  EXPECT_EQ(s.count("error"), 21u) << "one UNKNOWN_CMD per odd command, nothing else";
  for (const Event& f : s.of_type("final")) {
    EXPECT_EQ(f.str("translatedText").rfind("[", 0), 0u) << f.line;
  }
}

}  // namespace
}  // namespace captions::testing
