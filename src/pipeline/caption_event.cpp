/*
 * Turns a caption event into one JSON object, with the `type` string deciding which members are
 * written. Members that belong to other types are left out instead of being sent with their
 * defaults, and a type that matches no branch yields an object holding just `type`. Each branch
 * writes tsMs from ts_ms, which has to be set beforehand, since to_json_line does not read the
 * clock.
 */
#include "pipeline/caption_event.h"

#include <chrono>

#include "common/json.h"
#include "common/version.h"

namespace captions {

// Reads the system clock, which can be set back or forward, so the difference between two results
// is not a reliable duration.
std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Adds to the object to_json_line has already given its `type`, so the status members sit beside
// it at the top level; only the server states are nested.
void add_status_members(const PipelineStatus& status, JsonObject& o) {
  o["running"] = status.running;
  o["tier"] = status.tier;
  o["audioReceivedMs"] = status.audio_received_ms;
  o["lastFinishedEndMs"] = status.last_finished_end_ms;
  o["lagMs"] = status.lag_ms;
  o["queueDepth"] = status.queue_depth;
  o["utterancesCommitted"] = status.utterances_committed;
  o["servers"] = JsonObject{
      {"asrHigh", std::string(server_state_name(status.asr_high_server))},
      {"translation", std::string(server_state_name(status.translation_server))}};
  // Which engine and which revision of the protocol the host talks to.
  o["version"] = std::string(kEngineVersion);
  o["protocolVersion"] = kProtocolVersion;
}

}  // namespace

std::string CaptionEvent::to_json_line() const {
  JsonObject o;
  o["type"] = type;
  if (type == "ready") {
    o["targetLang"] = target_lang;
    o["tsMs"] = ts_ms;
  } else if (type == "draft") {
    o["utteranceId"] = utterance_id;
    o["sourceText"] = source_text;
    o["tsMs"] = ts_ms;
  } else if (type == "final") {
    o["utteranceId"] = utterance_id;
    o["sourceText"] = source_text;
    o["translatedText"] = translated_text;
    o["sourceLang"] = source_lang;
    o["targetLang"] = target_lang;
    o["refined"] = refined;
    o["guardFallback"] = guard_fallback;
    o["sameLanguageSkipped"] = same_language_skipped;
    o["startMs"] = start_ms;
    o["endMs"] = end_ms;
    o["speechEndMs"] = speech_end_ms;
    o["committedTsMs"] = committed_ts_ms;
    o["mtTotalMs"] = mt_total_ms;
    // An empty speaker field is left out altogether, so a reader must allow for either key being
    // absent.
    if (!speaker_id.empty()) o["speakerId"] = speaker_id;
    if (!speaker_channel.empty()) o["speakerChannel"] = speaker_channel;
    o["tsMs"] = ts_ms;
  } else if (type == "translation_delta") {
    o["utteranceId"] = utterance_id;
    o["delta"] = delta;
    // translated_text goes out as `text` here but as `translatedText` in a final event.
    o["text"] = translated_text;
    o["tsMs"] = ts_ms;
  } else if (type == "speakers_reclustered") {
    JsonArray list;
    list.reserve(assignments.size());
    for (const auto& a : assignments) {
      list.emplace_back(JsonObject{{"speakerId", a.speaker_id}, {"utteranceId", a.utterance_id}});
    }
    o["assignments"] = std::move(list);
    o["tsMs"] = ts_ms;
  } else if (type == "metrics") {
    o["asrRtf"] = asr_rtf;
    o["mtTtftMs"] = mt_ttft_ms;
    o["mtTotalMs"] = mt_total_ms;
    o["queueDepth"] = queue_depth;
    o["refineSkipped"] = refine_skipped;
    o["tsMs"] = ts_ms;
  } else if (type == "error") {
    o["code"] = code;
    o["message"] = message;
    o["tsMs"] = ts_ms;
  } else if (type == "flushed") {
    o["tsMs"] = ts_ms;
  } else if (type == "dropped") {
    o["utteranceId"] = utterance_id;
    o["reason"] = reason;
    o["tsMs"] = ts_ms;
  } else if (type == "status") {
    add_status_members(status, o);
    o["tsMs"] = ts_ms;
  }
  return stringify_json(JsonValue(std::move(o)));
}

}  // namespace captions
