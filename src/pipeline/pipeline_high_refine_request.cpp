/*
 * Sends one utterance to the local high-accuracy speech server as a chat request and unpacks the
 * answer. The samples become a WAV file, then base64 text inside JSON, with optional hotwords
 * before the audio and an optional language prefix after it. The reply is followed from choices to
 * message to its fields; a part missing on the way is reported and ends the attempt. Transcript
 * and language come from separate fields of the message.
 */
#include <string>

#include "asr/hotwords.h"
#include "asr/qwen_asr_language.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/pcm.h"
#include "common/utf8.h"
#include "pipeline/pipeline_impl.h"
#include "servers/loopback_http.h"

// The request of one utterance to the high-accuracy speech server.
namespace captions {

namespace {

constexpr std::size_t kMaxHotwords = 80;

// Messages follow conversation order: hotwords, audio, then the start of the answer. The prefill
// has to stay last, because the model continues from it.
std::string build_request_body(const QueuedUtterance& u, const std::vector<std::string>& hotword_list,
                               const std::string& forced_language) {
  // The request grows with the speech: one second is 16000 samples, so 32000 bytes of PCM and
  // about 43 kB once in base64.
  const std::vector<std::uint8_t> wav = encode_wav_pcm16(u.samples.data(), u.samples.size(), 16000);
  const std::string audio = base64_encode(wav.data(), wav.size(), false);

  JsonArray messages;
  const std::string hotwords = build_qwen_hotwords_csv(hotword_list, kMaxHotwords);
  if (!hotwords.empty()) messages.push_back(JsonObject{{"role", "system"}, {"content", hotwords}});
  JsonObject input_audio{{"data", audio}, {"format", "wav"}};
  JsonObject audio_part{{"type", "input_audio"}, {"input_audio", std::move(input_audio)}};
  messages.push_back(JsonObject{{"role", "user"}, {"content", JsonArray{std::move(audio_part)}}});
  // Prefilling the answer's language line makes the model transcribe in it.
  const std::string language_name = qwen_asr_language_name(forced_language);
  // When no name is found for the language, nothing is prefilled and the model picks the language
  // itself.
  if (!language_name.empty()) {
    messages.push_back(JsonObject{{"role", "assistant"},
                                  {"content", "language " + language_name + "<asr_text>"}});
  }
  // Temperature 0 takes the likeliest token at each step, which keeps transcripts repeatable. The
  // token limit bounds the answer, so a longer transcript is cut off there.
  JsonObject body{{"messages", std::move(messages)},
                  {"model", "qwen3-asr"},
                  {"temperature", 0.0},
                  {"max_tokens", 256}};
  return stringify_json(body);
}

}  // namespace

HighRefineResult CaptionsPipeline::Impl::refine_with_high_server(
    const QueuedUtterance& u, const std::vector<std::string>& hotword_list,
    const std::string& forced_language) {
  HighRefineResult result;
  const auto report = [this](const std::string& code, const std::string& message) {
    // Once an abort is requested, failures go unreported, as the run is being abandoned.
    if (!abort_requested) emit_error(code, message);
  };
  // At 16 kHz there are 16 samples per millisecond, so 48000 samples count as 3000 ms. The flag
  // says whether the first pass heard any words.
  const int timeout_ms = high_refine_timeout_ms(static_cast<long long>(u.samples.size() / 16),
                                                !trim_whitespace(u.text).empty());
  const HttpResponse response =
      http_post_json_loopback(high_asr_server.port, "/v1/chat/completions",
                              build_request_body(u, hotword_list, forced_language), timeout_ms);
  if (response.status != 200) {
    // A receive timeout is only marked here, without an error: record_high_refine_outcome passes
    // it to the breaker, which decides when slowness is worth reporting.
    result.timed_out = response.error == "recv_timeout";
    if (!result.timed_out) {
      std::string message = "status=" + std::to_string(response.status);
      if (!response.error.empty()) message += " (" + response.error + ")";
      report("ASR_REFINE_FAILED", message);
    }
    return result;
  }
  const std::optional<JsonValue> parsed = parse_json(response.body);
  if (!parsed || !parsed->is(JsonKind::object)) {
    report("ASR_REFINE_PARSE_FAILED", "invalid JSON from speech refiner");
    return result;
  }
  const JsonObject& root = parsed->as_object();
  const auto choices = root.find("choices");
  // Emptiness is tested before front() is used below, because front() on an empty array is
  // undefined.
  if (choices == root.end() || !choices->second.is(JsonKind::array) ||
      choices->second.as_array().empty()) {
    report("ASR_REFINE_PARSE_FAILED", "missing choices from speech refiner");
    return result;
  }
  const JsonValue& first = choices->second.as_array().front();
  const JsonObject& choice = first.as_object();
  const auto message = choice.find("message");
  if (!first.is(JsonKind::object) || message == choice.end() ||
      !message->second.is(JsonKind::object)) {
    report("ASR_REFINE_PARSE_FAILED", "missing message from speech refiner");
    return result;
  }
  const JsonObject& fields = message->second.as_object();
  const auto content = fields.find("content");
  const auto reasoning = fields.find("reasoning_content");
  // Success means the reply had the expected shape, not that words were heard. The text may still
  // be empty, which refine_high_tier treats as no speech.
  result.ok = true;
  result.text = trim_whitespace(content != fields.end() ? content->second.as_string() : std::string());
  result.language = parse_qwen_asr_reasoning_lang(
      reasoning != fields.end() ? reasoning->second.as_string() : std::string());
  result.language_none = result.language == "none";
  return result;
}

}  // namespace captions
