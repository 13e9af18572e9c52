#pragma once

// Every event the engine tells the host, one record per event type: `kType`
// is its "type", and `wire_fields()` lists its keys (protocol/wire_fields.h),
// which is what its JSON line holds, nothing more. Every member starts
// empty or zero, so a producer names only what it fills:
//   emit(DraftEvent{.utterance_id = id, .source_text = text});

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/version.h"
#include "protocol/pipeline_status.h"
#include "protocol/wire_fields.h"

namespace captions {

// The run has started; ids start again at 1.
struct ReadyEvent {
  static constexpr std::string_view kType = "ready";
  std::string target_lang{};
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"targetLang", &ReadyEvent::target_lang}, WireField{"tsMs", &ReadyEvent::ts_ms}};
  }
};

// The running text of the speech not yet committed.
struct DraftEvent {
  static constexpr std::string_view kType = "draft";
  // The id the next committed utterance will get.
  std::uint64_t utterance_id = 0;
  std::string source_text{};
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"utteranceId", &DraftEvent::utterance_id},
                      WireField{"sourceText", &DraftEvent::source_text}, WireField{"tsMs", &DraftEvent::ts_ms}};
  }
};

// A finished utterance.
struct FinalEvent {
  static constexpr std::string_view kType = "final";
  std::uint64_t utterance_id = 0;
  std::string source_text{};
  std::string translated_text{};
  std::string source_lang{};
  std::string target_lang{};
  // Empty (and then not on the line): no speaker attributed, or speakers off.
  std::string speaker_id{};
  std::string speaker_channel{};
  // The text comes from re-recognising the utterance's audio.
  bool refined = false;
  // The re-recognised text was replaced by the streaming text.
  bool guard_fallback = false;
  bool same_language_skipped = false;
  // Stream times of the audio, milliseconds.
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t speech_end_ms = 0;
  // Wall-clock milliseconds since the Unix epoch.
  std::int64_t committed_ts_ms = 0;
  double mt_total_ms = 0.0;
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    using E = FinalEvent;
    return std::tuple{WireField{"utteranceId", &E::utterance_id},
                      WireField{"sourceText", &E::source_text},
                      WireField{"translatedText", &E::translated_text},
                      WireField{"sourceLang", &E::source_lang},
                      WireField{"targetLang", &E::target_lang},
                      WireField{"refined", &E::refined},
                      WireField{"guardFallback", &E::guard_fallback},
                      WireField{"sameLanguageSkipped", &E::same_language_skipped},
                      WireField{"startMs", &E::start_ms},
                      WireField{"endMs", &E::end_ms},
                      WireField{"speechEndMs", &E::speech_end_ms},
                      WireField{"committedTsMs", &E::committed_ts_ms},
                      WireField{"mtTotalMs", &E::mt_total_ms},
                      WireField{"speakerId", &E::speaker_id, KeyPresence::kWhenNotEmpty},
                      WireField{"speakerChannel", &E::speaker_channel, KeyPresence::kWhenNotEmpty},
                      WireField{"tsMs", &E::ts_ms}};
  }
};

// A translation in progress: of a draft, or of a final while it streams.
struct TranslationDeltaEvent {
  static constexpr std::string_view kType = "translation_delta";
  std::uint64_t utterance_id = 0;
  // Always empty; kept for hosts that read it.
  std::string delta{};
  // The whole translation so far.
  std::string text{};
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    using E = TranslationDeltaEvent;
    return std::tuple{WireField{"utteranceId", &E::utterance_id}, WireField{"delta", &E::delta},
                      WireField{"text", &E::text}, WireField{"tsMs", &E::ts_ms}};
  }
};

// Figures of the final just emitted.
struct MetricsEvent {
  static constexpr std::string_view kType = "metrics";
  double asr_rtf = 0.0;
  double mt_ttft_ms = 0.0;
  double mt_total_ms = 0.0;
  std::int32_t queue_depth = 0;
  bool refine_skipped = false;
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    using E = MetricsEvent;
    return std::tuple{WireField{"asrRtf", &E::asr_rtf},
                      WireField{"mtTtftMs", &E::mt_ttft_ms},
                      WireField{"mtTotalMs", &E::mt_total_ms},
                      WireField{"queueDepth", &E::queue_depth},
                      WireField{"refineSkipped", &E::refine_skipped},
                      WireField{"tsMs", &E::ts_ms}};
  }
};

// The new speaker label of an earlier utterance after re-clustering.
struct SpeakerAssignment {
  std::uint64_t utterance_id = 0;
  std::string speaker_id{};
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"speakerId", &SpeakerAssignment::speaker_id},
                      WireField{"utteranceId", &SpeakerAssignment::utterance_id}};
  }
};

struct SpeakersReclusteredEvent {
  static constexpr std::string_view kType = "speakers_reclustered";
  std::vector<SpeakerAssignment> assignments{};
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"assignments", &SpeakersReclusteredEvent::assignments},
                      WireField{"tsMs", &SpeakersReclusteredEvent::ts_ms}};
  }
};

struct ErrorEvent {
  static constexpr std::string_view kType = "error";
  std::string code{};
  std::string message{};
  // 0 for the front end's own errors, which are written directly.
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"code", &ErrorEvent::code}, WireField{"message", &ErrorEvent::message},
                      WireField{"tsMs", &ErrorEvent::ts_ms}};
  }
};

// The answer to "flush": everything before it is finished.
struct FlushedEvent {
  static constexpr std::string_view kType = "flushed";
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() { return std::tuple{WireField{"tsMs", &FlushedEvent::ts_ms}}; }
};

// An utterance whose drafts were shown gives no final ("reportDropped").
struct DroppedEvent {
  static constexpr std::string_view kType = "dropped";
  std::uint64_t utterance_id = 0;
  std::string reason{};
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"utteranceId", &DroppedEvent::utterance_id},
                      WireField{"reason", &DroppedEvent::reason}, WireField{"tsMs", &DroppedEvent::ts_ms}};
  }
};

// The answer to "status": the engine's state, and which engine and
// protocol revision the host talks to.
struct StatusEvent {
  static constexpr std::string_view kType = "status";
  PipelineStatus status{};
  std::string version{kEngineVersion};
  int protocol_version = kProtocolVersion;
  std::int64_t ts_ms = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WirePart{&StatusEvent::status}, WireField{"version", &StatusEvent::version},
                      WireField{"protocolVersion", &StatusEvent::protocol_version},
                      WireField{"tsMs", &StatusEvent::ts_ms}};
  }
};

// One event of any type.
class CaptionEvent {
 public:
  using Body = std::variant<ReadyEvent, DraftEvent, FinalEvent, TranslationDeltaEvent, MetricsEvent,
                            SpeakersReclusteredEvent, ErrorEvent, FlushedEvent, DroppedEvent, StatusEvent>;

  template <class Event>
    requires std::is_constructible_v<Body, Event&&>
  CaptionEvent(Event&& event) : body_(std::forward<Event>(event)) {}

  // Its "type".
  std::string_view type() const;
  // Wall-clock time of the event, milliseconds since the Unix epoch; 0
  // until it is stamped.
  std::int64_t ts_ms() const;
  void set_ts_ms(std::int64_t ms);

  // The record, when the event is of that type.
  template <class Event>
  const Event* get_if() const {
    return std::get_if<Event>(&body_);
  }
  const Body& body() const { return body_; }

  // The event as one line of compact JSON (keys sorted), without a line
  // terminator.
  std::string to_json_line() const;

 private:
  Body body_;
};

// The clock of `ts_ms` and `committed_ts_ms`: milliseconds since the Unix
// epoch.
std::int64_t wall_clock_ms();

}  // namespace captions
