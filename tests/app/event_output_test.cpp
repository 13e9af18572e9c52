/*
 * Checks how a caption event becomes a line of JSON and how such lines reach a file descriptor.
 * Some tests compare to_json_line with exact text; others pass events to write_event_line, which
 * takes the caller's mutex and sends the line through a LineOutput into a pipe that the test reads
 * back. Reading runs until the end of input, so the write end has to be reset before a test can
 * collect what arrived.
 */
#include "app/event_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_pipe.h"
#include "common/json.h"
#include "support/strict_utf8.h"

namespace captions {
namespace {

// Sets the members of all the event types at once, so the type alone decides what is written. A
// member that leaks into the line of another type then breaks the exact comparison.
CaptionEvent full_event(const std::string& type) {
  CaptionEvent e;
  e.type = type;
  e.utterance_id = 7;
  e.source_text = "hello";
  e.translated_text = "hallo";
  e.delta = "lo";
  e.source_lang = "en";
  e.target_lang = "de";
  e.speaker_id = "spk_1";
  e.speaker_channel = "remote";
  // The ids run 3 then 1 on purpose: the expected line lists them in the same order, so
  // assignments must not be sorted on the way out.
  e.assignments = {{3, "spk_2"}, {1, "me"}};
  e.refined = true;
  e.guard_fallback = false;
  e.same_language_skipped = true;
  e.start_ms = 100;
  e.end_ms = 2500;
  e.speech_end_ms = 2400;
  e.committed_ts_ms = 1700000000123;
  e.ts_ms = 1700000000456;
  e.asr_rtf = 0.25;
  // A whole number loses its fraction in the JSON: 12.0 is expected as 12, while 1234.5 keeps its
  // digits.
  e.mt_ttft_ms = 12.0;
  e.mt_total_ms = 1234.5;
  e.queue_depth = 2;
  e.refine_skipped = true;
  e.code = "MT_SERVER_FAILED";
  e.message = "down";
  return e;
}

TEST(CaptionEventLine, WritesOnlyTheMembersOfItsTypeInKeyOrder) {
  struct Case {
    std::string type;
    std::string line;
  };
  // Keys are expected in alphabetical order. The same translated_text goes out as "text" in a
  // translation_delta but as "translatedText" in a final. A type that is unknown or empty yields
  // its "type" member alone, without even the timestamp.
  const Case cases[] = {
      {"ready", R"({"targetLang":"de","tsMs":1700000000456,"type":"ready"})"},
      {"draft", R"({"sourceText":"hello","tsMs":1700000000456,"type":"draft","utteranceId":7})"},
      {"final",
       R"({"committedTsMs":1700000000123,"endMs":2500,"guardFallback":false,"mtTotalMs":1234.5,)"
       R"("refined":true,"sameLanguageSkipped":true,"sourceLang":"en","sourceText":"hello",)"
       R"("speakerChannel":"remote","speakerId":"spk_1","speechEndMs":2400,"startMs":100,)"
       R"("targetLang":"de","translatedText":"hallo","tsMs":1700000000456,"type":"final",)"
       R"("utteranceId":7})"},
      {"translation_delta",
       R"({"delta":"lo","text":"hallo","tsMs":1700000000456,"type":"translation_delta","utteranceId":7})"},
      {"speakers_reclustered",
       R"({"assignments":[{"speakerId":"spk_2","utteranceId":3},{"speakerId":"me","utteranceId":1}],)"
       R"("tsMs":1700000000456,"type":"speakers_reclustered"})"},
      {"metrics",
       R"({"asrRtf":0.25,"mtTotalMs":1234.5,"mtTtftMs":12,"queueDepth":2,"refineSkipped":true,)"
       R"("tsMs":1700000000456,"type":"metrics"})"},
      {"error", R"({"code":"MT_SERVER_FAILED","message":"down","tsMs":1700000000456,"type":"error"})"},
      {"flushed", R"({"tsMs":1700000000456,"type":"flushed"})"},
      {"xyz", R"({"type":"xyz"})"},
      {"", R"({"type":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(full_event(c.type).to_json_line(), c.line) << c.type;
  }
}

TEST(CaptionEventLine, FinalOmitsEmptySpeakerMembersAndKeepsZeroes) {
  CaptionEvent e;
  e.type = "final";
  // Only speakerId and speakerChannel disappear when empty. The other empty strings, zeroes and
  // false flags are still written, so a reader of a final line can rely on those keys.
  EXPECT_EQ(e.to_json_line(),
            R"({"committedTsMs":0,"endMs":0,"guardFallback":false,"mtTotalMs":0,"refined":false,)"
            R"("sameLanguageSkipped":false,"sourceLang":"","sourceText":"","speechEndMs":0,)"
            R"("startMs":0,"targetLang":"","translatedText":"","tsMs":0,"type":"final","utteranceId":0})");

  CaptionEvent reclustered;
  reclustered.type = "speakers_reclustered";
  EXPECT_EQ(reclustered.to_json_line(), R"({"assignments":[],"tsMs":0,"type":"speakers_reclustered"})");

  CaptionEvent metrics;
  metrics.type = "metrics";
  // JSON has no notation for infinity or NaN, so both are expected as null, whereas the untouched
  // mt_total_ms is a plain 0.
  metrics.asr_rtf = std::numeric_limits<double>::infinity();
  metrics.mt_ttft_ms = std::nan("");
  EXPECT_EQ(metrics.to_json_line(),
            R"({"asrRtf":null,"mtTotalMs":0,"mtTtftMs":null,"queueDepth":0,"refineSkipped":false,)"
            R"("tsMs":0,"type":"metrics"})");
}

TEST(CaptionEventLine, TextIsEscapedOntoOneLine) {
  CaptionEvent e;
  e.type = "draft";
  e.utterance_id = 42;
  e.source_text = "a \"quoted\" \\ path\nnext\r\x01 \xE4\xBD\xA0\xE5\xA5\xBD";
  const std::string line = e.to_json_line();
  // to_json_line adds no terminator of its own, so a newline found here could only come from
  // unescaped text.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line,
            "{\"sourceText\":\"a \\\"quoted\\\" \\\\ path\\nnext\\r\\u0001 \xE4\xBD\xA0\xE5\xA5\xBD\","
            "\"tsMs\":0,\"type\":\"draft\",\"utteranceId\":42}");
  const auto parsed = parse_json(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->as_object().at("sourceText").as_string(), e.source_text);
}

TEST(WriteEventLine, ConcurrentWritersNeverInterleave) {
  // Lines of 3 KB through a pipe, which takes them in several pieces.
  std::mutex mutex;
  testing::TestPipe pipe;
  std::string received;
  // The two writers send about 3 MB in total, far more than a pipe usually buffers, so the reader
  // has to drain it while they run. Started after the joins, it would leave them waiting forever.
  std::thread reader([&] { received = pipe.read_all(); });
  LineOutput out(pipe.write_end.get(), -1, std::chrono::milliseconds(500));
  constexpr int kPerThread = 500;
  auto writer = [&](const std::string& text) {
    CaptionEvent e;
    e.type = "draft";
    e.source_text = text;
    for (int i = 0; i < kPerThread; ++i) {
      e.utterance_id = static_cast<std::uint64_t>(i);
      write_event_line(mutex, e, out);
    }
  };
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  std::thread ta(writer, a);
  std::thread tb(writer, b);
  ta.join();
  tb.join();
  // Must come after both writers are joined, because they still use this descriptor, and before
  // the reader is joined, because read_all ends only once the write end is closed.
  pipe.write_end.reset();
  reader.join();

  std::istringstream in(received);
  std::string line;
  int count_a = 0;
  int count_b = 0;
  while (std::getline(in, line)) {
    // Mixed lines would show up either as broken JSON here or as a text that is neither all a nor
    // all b below. The final counts then prove that no line was lost.
    const auto parsed = parse_json(line);
    ASSERT_TRUE(parsed) << line.substr(0, 80);
    const std::string& text = parsed->as_object().at("sourceText").as_string();
    if (text == a) {
      ++count_a;
    } else {
      ASSERT_EQ(text, b);
      ++count_b;
    }
  }
  EXPECT_EQ(count_a, kPerThread);
  EXPECT_EQ(count_b, kPerThread);
}

TEST(WriteEventLine, ClosedOutputDropsLinesQuietly) {
  ::signal(SIGPIPE, SIG_IGN);
  std::mutex mutex;
  testing::TestPipe pipe;
  // With no reader left, a write raises SIGPIPE, which by default ends the process. Ignoring the
  // signal first turns that into an ordinary write error.
  pipe.read_end.reset();
  LineOutput out(pipe.write_end.get(), -1, std::chrono::milliseconds(500));
  CaptionEvent e;
  e.type = "ready";
  write_event_line(mutex, e, out);
  EXPECT_TRUE(out.given_up());
  // The lock is released, so the next writer is not blocked.
  EXPECT_TRUE(mutex.try_lock());
  // The try_lock above took the mutex, and destroying a mutex that is still locked is undefined
  // behaviour.
  mutex.unlock();
}

// What write_event_line puts on the wire for one event.
std::string written_line(const CaptionEvent& e) {
  testing::TestPipe pipe;
  LineOutput out(pipe.write_end.get(), -1, std::chrono::milliseconds(500));
  std::mutex mutex;
  // Nothing reads until this call returns, so the event's line has to fit into the pipe's buffer.
  // Longer texts would need a reader thread, as in the concurrent test.
  write_event_line(mutex, e, out);
  pipe.write_end.reset();
  return pipe.read_all();
}

// Texts reach the events from the host's own commands (an unknown "cmd", a
// "targetLang", glossary and hotwords through the models) and may hold any
// bytes. A line that is not UTF-8 is one a strict host reader refuses, so
// each invalid sequence goes out as U+FFFD, and valid text byte for byte.
TEST(CaptionEventLine, EveryLineIsUtf8WhateverBytesTheTextsHold) {
  // The fixed seed gives the same byte sequences on each run, so a failing round can be repeated.
  std::mt19937 random(20240614);
  const char* const types[] = {"ready", "draft", "final", "translation_delta",
                               "speakers_reclustered", "metrics", "error", "other"};
  for (int round = 0; round < 200; ++round) {
    for (const char* type : types) {
      CaptionEvent e = full_event(type);
      // The type is left out, since a garbled one would match no known type and the line would
      // hold no other member to check.
      for (std::string* text : {&e.source_text, &e.translated_text, &e.delta, &e.source_lang,
                                &e.target_lang, &e.speaker_id, &e.speaker_channel, &e.code,
                                &e.message}) {
        *text = testing::fuzzy_text(random);
      }
      for (auto& a : e.assignments) a.speaker_id = testing::fuzzy_text(random);
      const std::string line = written_line(e);
      ASSERT_TRUE(testing::is_strict_utf8(line)) << ::testing::PrintToString(line);
      // The first newline must also be the last byte: the line is terminated, and no newline from
      // the texts got through.
      ASSERT_EQ(line.find('\n'), line.size() - 1);
      ASSERT_TRUE(parse_json(line).has_value()) << line;
    }
  }
  // Valid text is untouched; each invalid piece is one U+FFFD.
  CaptionEvent e = full_event("error");
  // FF can never occur in UTF-8, and C3 lacks its continuation byte, so each becomes one U+FFFD.
  // ED A0 80 encodes a surrogate, which UTF-8 forbids, and counts as three invalid pieces. That
  // makes five replacements, two before the x and three after it.
  e.message = "caf\xC3\xA9 \xE4\xBD\xA0 \xFF\xC3 x\xED\xA0\x80";
  const std::string line = written_line(e);
  EXPECT_NE(line.find("\"message\":\"caf\xC3\xA9 \xE4\xBD\xA0 \xEF\xBF\xBD\xEF\xBF\xBD x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace captions
