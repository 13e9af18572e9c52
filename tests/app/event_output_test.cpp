#include "app/event_output.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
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

TEST(WriteEventLine, ConcurrentWritersNeverInterleave) {
  // Lines of 3 KB through a pipe, which takes them in several pieces.
  std::mutex mutex;
  testing::TestPipe pipe;
  std::string received;
  std::thread reader([&] { received = pipe.read_all(); });
  LineOutput out(pipe.write_end.get(), -1, std::chrono::milliseconds(500));
  constexpr int kPerThread = 500;
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < kPerThread; ++i) {
      write_event_line(mutex, DraftEvent{.utterance_id = static_cast<std::uint64_t>(i), .source_text = text}, out);
    }
  };
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  std::thread ta(writer, a);
  std::thread tb(writer, b);
  ta.join();
  tb.join();
  pipe.write_end.reset();
  reader.join();

  std::istringstream in(received);
  std::string line;
  int count_a = 0;
  int count_b = 0;
  while (std::getline(in, line)) {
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
  pipe.read_end.reset();
  LineOutput out(pipe.write_end.get(), -1, std::chrono::milliseconds(500));
  write_event_line(mutex, ReadyEvent{}, out);
  EXPECT_TRUE(out.given_up());
  // The lock is released, so the next writer is not blocked.
  EXPECT_TRUE(mutex.try_lock());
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
  std::mt19937 random(20240614);
  for (int round = 0; round < 200; ++round) {
    const auto text = [&] { return testing::fuzzy_text(random); };
    const CaptionEvent events[] = {
        ReadyEvent{.target_lang = text()},
        DraftEvent{.source_text = text()},
        FinalEvent{.source_text = text(),
                   .translated_text = text(),
                   .source_lang = text(),
                   .target_lang = text(),
                   .speaker_id = text(),
                   .speaker_channel = text()},
        TranslationDeltaEvent{.delta = text(), .text = text()},
        SpeakersReclusteredEvent{.assignments = {{3, text()}, {1, text()}}},
        ErrorEvent{.code = text(), .message = text()},
        DroppedEvent{.reason = text()},
        StatusEvent{.status = {.tier = text()}},
    };
    for (const CaptionEvent& e : events) {
      const std::string line = written_line(e);
      ASSERT_TRUE(testing::is_strict_utf8(line)) << ::testing::PrintToString(line);
      ASSERT_EQ(line.find('\n'), line.size() - 1);
      ASSERT_TRUE(parse_json(line).has_value()) << line;
    }
  }
  // Valid text is untouched; each invalid piece is one U+FFFD.
  const std::string line =
      written_line(ErrorEvent{.code = "MT_SERVER_FAILED", .message = "caf\xC3\xA9 \xE4\xBD\xA0 \xFF\xC3 x\xED\xA0\x80"});
  EXPECT_NE(line.find("\"message\":\"caf\xC3\xA9 \xE4\xBD\xA0 \xEF\xBF\xBD\xEF\xBF\xBD x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace captions
