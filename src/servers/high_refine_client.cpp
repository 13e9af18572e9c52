/*
 * Wraps one utterance in a chat-completion request, posts it to the local server and sorts the
 * outcome into a transcript, a time-out, an unresponsive server or an error. request_high_refine
 * ties the steps together: it derives the time-out from the sample count, sends the body and
 * parses the answer only on status 200. HighRefineBreaker keeps its own state and is driven by
 * calls to record() with a request's outcome and the current time.
 */
#include "servers/high_refine_client.h"

#include <algorithm>
#include <optional>

#include "asr/hotwords.h"
#include "asr/qwen_asr_language.h"
#include "common/base64.h"
#include "common/error_codes.h"
#include "common/json.h"
#include "common/pcm.h"
#include "common/utf8.h"

namespace captions {

namespace {

constexpr std::size_t kMaxHotwords = 80;

HighRefineResult parse_failure(const char* message) {
  HighRefineResult result;
  result.error_code = error_code::kAsrRefineParseFailed;
  result.error_message = message;
  return result;
}

}  // namespace

std::string build_high_refine_body(const float* samples, std::size_t count,
                                   const std::vector<std::string>& hotword_list,
                                   const std::string& forced_language) {
  const std::vector<std::uint8_t> wav = encode_wav_pcm16(samples, count, kSampleRate);
  const std::string audio = base64_encode(wav.data(), wav.size(), false);

  JsonArray messages;
  const std::string hotwords = build_qwen_hotwords_csv(hotword_list, kMaxHotwords);
  // An empty hotword text adds no system message at all, so the audio then comes first.
  if (!hotwords.empty()) messages.push_back(JsonObject{{"role", "system"}, {"content", hotwords}});
  JsonObject input_audio{{"data", audio}, {"format", "wav"}};
  JsonObject audio_part{{"type", "input_audio"}, {"input_audio", std::move(input_audio)}};
  messages.push_back(JsonObject{{"role", "user"}, {"content", JsonArray{std::move(audio_part)}}});
  // Prefilling the answer's language line makes the model transcribe in it.
  const std::string language_name = qwen_asr_language_name(forced_language);
  if (!language_name.empty()) {
    // Has to stay the last message: it is the beginning of the answer, which the model continues.
    messages.push_back(JsonObject{{"role", "assistant"},
                                  {"content", "language " + language_name + "<asr_text>"}});
  }
  JsonObject body{{"messages", std::move(messages)},
                  {"model", "qwen3-asr"},
                  {"temperature", 0.0},
                  {"max_tokens", 256}};
  return stringify_json(body);
}

HighRefineResult parse_high_refine_answer(const std::string& body) {
  const std::optional<JsonValue> parsed = parse_json(body);
  if (!parsed || !parsed->is(JsonKind::object)) return parse_failure("invalid JSON from speech refiner");
  const JsonObject& root = parsed->as_object();
  const auto choices = root.find("choices");
  // The order of the tests matters: each makes the next access valid, and the last one guarantees
  // an element for front().
  if (choices == root.end() || !choices->second.is(JsonKind::array) ||
      choices->second.as_array().empty()) {
    return parse_failure("missing choices from speech refiner");
  }
  const JsonValue& first = choices->second.as_array().front();
  const JsonObject& choice = first.as_object();
  const auto message = choice.find("message");
  if (!first.is(JsonKind::object) || message == choice.end() ||
      !message->second.is(JsonKind::object)) {
    return parse_failure("missing message from speech refiner");
  }
  const JsonObject& fields = message->second.as_object();
  const auto content = fields.find("content");
  const auto reasoning = fields.find("reasoning_content");
  HighRefineResult result;
  result.ok = true;
  // A message without a content field still counts as an answer: ok stays true and the text is
  // empty.
  result.text = trim_whitespace(content != fields.end() ? content->second.as_string() : std::string());
  result.language = parse_qwen_asr_reasoning_lang(
      reasoning != fields.end() ? reasoning->second.as_string() : std::string());
  result.language_none = result.language == "none";
  return result;
}

HighRefineResult request_high_refine(const ServerEndpoint& endpoint, const float* samples, std::size_t count,
                                     bool has_text, const std::vector<std::string>& hotwords,
                                     const std::string& forced_language, const SseSilenceCheck& silence_check) {
  const int timeout_ms =
      high_refine_timeout_ms(static_cast<long long>(count / kSamplesPerMs), has_text);
  const HttpResponse response =
      http_post_json_loopback(endpoint, "/v1/chat/completions",
                              build_high_refine_body(samples, count, hotwords, forced_language),
                              timeout_ms, silence_check);
  if (response.status == 200) return parse_high_refine_answer(response.body);
  HighRefineResult result;
  // These two outcomes travel as flags with no error code. Other failures get a message with the
  // status, such as "status=503", followed by the transport error in parentheses if there is one.
  result.timed_out = response.error == "recv_timeout";
  result.unresponsive = response.error == "server_unresponsive";
  if (!result.timed_out && !result.unresponsive) {
    result.error_code = error_code::kAsrRefineFailed;
    result.error_message = "status=" + std::to_string(response.status);
    if (!response.error.empty()) result.error_message += " (" + response.error + ")";
  }
  return result;
}

int high_refine_timeout_ms(long long duration_ms, bool has_text) {
  if (!has_text) return 60000;
  if (duration_ms < 0) duration_ms = 0;
  // Clamping before the addition caps the result at 60000 and keeps the cast to int in range. An
  // utterance of 8000 ms gets 14000 ms, one of 70000 ms gets 60000 ms, and a negative length
  // counts as 0 and gets 6000 ms.
  if (duration_ms > 54000) duration_ms = 54000;
  return static_cast<int>(duration_ms) + 6000;
}

// One request in time resets every field, so the next outage starts again from the first
// cool-down. While slow results continue, the cool-down goes 10000, 20000, 40000, 80000, 160000 ms
// and then stays there.
bool HighRefineBreaker::record(bool slow, Clock::time_point now) {
  if (!slow) {
    *this = HighRefineBreaker{};  // the server answers in time (again)
    return false;
  }
  if (tripped) {
    cool_down = std::min(cool_down * 2, kMaxCoolDown);
    probe_at = now + cool_down;
    return false;  // the same outage: reported when it tripped
  }
  // The comparison sees the count before the increment: the first slow request finds 0 and
  // returns, the second finds 1 and trips the breaker.
  if (consecutive_slow++ < 1) return false;
  tripped = true;
  cool_down = kFirstCoolDown;
  probe_at = now + cool_down;
  return true;
}

}  // namespace captions
