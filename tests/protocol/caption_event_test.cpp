/*
 * Compares the JSON line written for an event with its exact expected text, so that a changed key
 * name, key order or number form shows up. An event struct converts to CaptionEvent, which
 * supplies the type name and writes the line. The first test fills the members, the second leaves
 * them at their defaults or gives numbers JSON cannot hold, and the third sends awkward text
 * through and parses it back.
 */
#include "protocol/caption_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/version.h"

namespace captions {
namespace {

// Needs more than 32 bits, so a time stamp narrowed on its way would not match.
constexpr std::int64_t kTs = 1700000000456;

TEST(CaptionEventLine, WritesTheKeysOfItsTypeInKeyOrder) {
  // The structs are filled in declaration order, as designated initializers require, while the
  // lines are sorted by key: utterance_id comes first in FinalEvent, yet utteranceId ends its
  // line. Sorting goes by character, so mtTotalMs precedes mtTtftMs. Doubles are written without
  // needless decimals, 12.0 as 12, and speaker assignments keep the order given, 3 before 1. The
  // status line takes its version values from the constants, so raising a version needs no edit
  // here.
  const std::pair<CaptionEvent, std::string> cases[] = {
      {ReadyEvent{.target_lang = "de", .ts_ms = kTs}, R"({"targetLang":"de","tsMs":1700000000456,"type":"ready"})"},
      {DraftEvent{.utterance_id = 7, .source_text = "hello", .ts_ms = kTs},
       R"({"sourceText":"hello","tsMs":1700000000456,"type":"draft","utteranceId":7})"},
      {FinalEvent{.utterance_id = 7,
                  .source_text = "hello",
                  .translated_text = "hallo",
                  .source_lang = "en",
                  .target_lang = "de",
                  .speaker_id = "spk_1",
                  .speaker_channel = "remote",
                  .refined = true,
                  .guard_fallback = false,
                  .same_language_skipped = true,
                  .start_ms = 100,
                  .end_ms = 2500,
                  .speech_end_ms = 2400,
                  .committed_ts_ms = 1700000000123,
                  .mt_total_ms = 1234.5,
                  .ts_ms = kTs},
       R"({"committedTsMs":1700000000123,"endMs":2500,"guardFallback":false,"mtTotalMs":1234.5,)"
       R"("refined":true,"sameLanguageSkipped":true,"sourceLang":"en","sourceText":"hello",)"
       R"("speakerChannel":"remote","speakerId":"spk_1","speechEndMs":2400,"startMs":100,)"
       R"("targetLang":"de","translatedText":"hallo","tsMs":1700000000456,"type":"final",)"
       R"("utteranceId":7})"},
      {TranslationDeltaEvent{.utterance_id = 7, .delta = "lo", .text = "hallo", .ts_ms = kTs},
       R"({"delta":"lo","text":"hallo","tsMs":1700000000456,"type":"translation_delta","utteranceId":7})"},
      {SpeakersReclusteredEvent{.assignments = {{3, "spk_2"}, {1, "me"}}, .ts_ms = kTs},
       R"({"assignments":[{"speakerId":"spk_2","utteranceId":3},{"speakerId":"me","utteranceId":1}],)"
       R"("tsMs":1700000000456,"type":"speakers_reclustered"})"},
      {MetricsEvent{.asr_rtf = 0.25, .mt_ttft_ms = 12.0, .mt_total_ms = 1234.5, .queue_depth = 2,
                    .refine_skipped = true, .ts_ms = kTs},
       R"({"asrRtf":0.25,"mtTotalMs":1234.5,"mtTtftMs":12,"queueDepth":2,"refineSkipped":true,)"
       R"("tsMs":1700000000456,"type":"metrics"})"},
      {ErrorEvent{.code = "MT_SERVER_FAILED", .message = "down", .ts_ms = kTs},
       R"({"code":"MT_SERVER_FAILED","message":"down","tsMs":1700000000456,"type":"error"})"},
      {FlushedEvent{.ts_ms = kTs}, R"({"tsMs":1700000000456,"type":"flushed"})"},
      {DroppedEvent{.utterance_id = 3, .reason = "silence", .ts_ms = kTs},
       R"({"reason":"silence","tsMs":1700000000456,"type":"dropped","utteranceId":3})"},
      {StatusEvent{.status = {.running = true,
                              .tier = "high",
                              .audio_received_ms = 5200,
                              .last_finished_end_ms = 3560,
                              .lag_ms = 40,
                              .queue_depth = 1,
                              .utterances_committed = 2,
                              .translation_server = ServerState::up,
                              .asr_high_server = ServerState::down},
                   .ts_ms = kTs},
       R"({"audioReceivedMs":5200,"lagMs":40,"lastFinishedEndMs":3560,"protocolVersion":)" +
           std::to_string(kProtocolVersion) +
           R"(,"queueDepth":1,"running":true,"servers":{"asrHigh":"down","translation":"up"},"tier":"high",)"
           R"("tsMs":1700000000456,"type":"status","utterancesCommitted":2,"version":")" +
           std::string(kEngineVersion) + R"("})"},
  };
  for (const auto& [event, line] : cases) {
    EXPECT_EQ(event.to_json_line(), line) << event.type();
    EXPECT_EQ(event.ts_ms(), kTs);
  }
}

TEST(CaptionEventLine, FinalOmitsEmptySpeakerMembersAndKeepsZeroes) {
  // Only speakerId and speakerChannel are left out when empty; the languages and texts stay as "",
  // and zeroes and false are written out.
  EXPECT_EQ(CaptionEvent(FinalEvent{}).to_json_line(),
            R"({"committedTsMs":0,"endMs":0,"guardFallback":false,"mtTotalMs":0,"refined":false,)"
            R"("sameLanguageSkipped":false,"sourceLang":"","sourceText":"","speechEndMs":0,)"
            R"("startMs":0,"targetLang":"","translatedText":"","tsMs":0,"type":"final","utteranceId":0})");
  // No assignments still give an empty array, not a missing key.
  EXPECT_EQ(CaptionEvent(SpeakersReclusteredEvent{}).to_json_line(),
            R"({"assignments":[],"tsMs":0,"type":"speakers_reclustered"})");
  const CaptionEvent metrics =
      MetricsEvent{.asr_rtf = std::numeric_limits<double>::infinity(), .mt_ttft_ms = std::nan("")};
  // JSON has no infinity or NaN, so both become null; mtTotalMs shows that an unset number is 0
  // and not null.
  EXPECT_EQ(metrics.to_json_line(),
            R"({"asrRtf":null,"mtTotalMs":0,"mtTtftMs":null,"queueDepth":0,"refineSkipped":false,)"
            R"("tsMs":0,"type":"metrics"})");
}

TEST(CaptionEventLine, TextIsEscapedOntoOneLine) {
  const std::string text = "a \"quoted\" \\ path\nnext\r\x01 \xE4\xBD\xA0\xE5\xA5\xBD";
  const std::string line = CaptionEvent(DraftEvent{.utterance_id = 42, .source_text = text}).to_json_line();
  // A raw newline would split one event in two for a reader that takes a line at a time. The
  // returned text also carries no newline of its own at the end.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line,
            "{\"sourceText\":\"a \\\"quoted\\\" \\\\ path\\nnext\\r\\u0001 \xE4\xBD\xA0\xE5\xA5\xBD\","
            "\"tsMs\":0,\"type\":\"draft\",\"utteranceId\":42}");
  const auto parsed = parse_json(line);
  ASSERT_TRUE(parsed);
  // Parsing must give back the very same bytes, so the escaping loses nothing.
  EXPECT_EQ(parsed->as_object().at("sourceText").as_string(), text);
}

}  // namespace
}  // namespace captions
