// JSON, Base64 and PCM conversion on the shapes the engine handles per
// audio command and per event.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/pcm.h"
#include "protocol/caption_event.h"

namespace captions {
namespace {

// 100 ms of 16 kHz mono PCM16: 3200 bytes, 4268 Base64 characters.
std::string audio_payload(std::size_t bytes = 3200) {
  // The fixed seed makes every call give the same bytes, so benchmarks and repeated runs work on
  // identical payloads. For the default size, 3200 bytes are 1066 groups of three plus 2 left
  // over, hence 1067 * 4 = 4268 characters with padding.
  std::mt19937 rng(5);
  std::vector<std::uint8_t> pcm(bytes);
  for (auto& b : pcm) b = static_cast<std::uint8_t>(rng());
  return base64_encode(pcm.data(), pcm.size());
}

std::string audio_command_line() {
  return stringify_json(JsonValue(JsonObject{{"cmd", "audio"}, {"pcm16Base64", audio_payload()}}));
}

// One event with both plain ASCII and multi-byte UTF-8 text, shared by the serialising and the
// parsing benchmark so that their times refer to the same line.
CaptionEvent final_event() {
  return FinalEvent{
      .utterance_id = 42,
      .source_text = "So the next thing we should look at is the quarterly forecast for the northern region.",
      .translated_text = "\xE6\x8E\xA5\xE4\xB8\x8B\xE6\x9D\xA5\xE6\x88\x91\xE4\xBB\xAC\xE5\xBA\x94\xE8\xAF\xA5"
                         "\xE7\x9C\x8B\xE7\x9C\x8B\xE5\x8C\x97\xE9\x83\xA8\xE5\x9C\xB0\xE5\x8C\xBA\xE7\x9A\x84"
                         "\xE5\xAD\xA3\xE5\xBA\xA6\xE9\xA2\x84\xE6\xB5\x8B\xE3\x80\x82",
      .source_lang = "en",
      .target_lang = "zh",
      .speaker_id = "spk_2",
      .speaker_channel = "remote",
      .refined = true,
      .start_ms = 123450,
      .end_ms = 128900,
      .speech_end_ms = 128700,
      .committed_ts_ms = 1765880000123,
      .mt_total_ms = 412.75,
      .ts_ms = 1765880000456};
}

void BM_ParseAudioCommand(benchmark::State& state) {
  const std::string line = audio_command_line();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(line));
  // Counts the characters of the whole JSON line, not the PCM bytes it carries, so the reported
  // rate is parser input per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_ParseAudioCommand);

void BM_StringifyAudioCommand(benchmark::State& state) {
  // The value is obtained by parsing, outside the loop, so only the writing is timed. The
  // dereference relies on the generated line being valid JSON.
  const JsonValue command = *parse_json(audio_command_line());
  for (auto _ : state) benchmark::DoNotOptimize(stringify_json(command));
}
BENCHMARK(BM_StringifyAudioCommand);

void BM_Base64DecodeAudio(benchmark::State& state) {
  const std::string text = audio_payload();
  // Declared outside the loop so that one vector serves every pass.
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64_decode(text, out));
    benchmark::DoNotOptimize(out.data());
  }
  // The rate is in Base64 characters read (4268 per pass), not in decoded bytes (3200).
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeAudio);

void BM_FinalEventToJsonLine(benchmark::State& state) {
  const CaptionEvent event = final_event();
  for (auto _ : state) benchmark::DoNotOptimize(event.to_json_line());
}
BENCHMARK(BM_FinalEventToJsonLine);

void BM_ParseFinalEventLine(benchmark::State& state) {
  const std::string line = final_event().to_json_line();
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(line));
}
BENCHMARK(BM_ParseFinalEventLine);

// One long line: time per byte stays flat as the line grows (single pass).
void BM_ParseLongAudioLine(benchmark::State& state) {
  // The argument is the wanted Base64 length, and 3 bytes become 4 characters: 65536 / 4 * 3 =
  // 49152 bytes, which encode to exactly 65536 characters.
  const std::size_t pcm_bytes = static_cast<std::size_t>(state.range(0)) / 4 * 3;
  const std::string line =
      stringify_json(JsonValue(JsonObject{{"cmd", "audio"}, {"pcm16Base64", audio_payload(pcm_bytes)}}));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  // The fit uses the real line length, JSON wrapper included, rather than the nominal argument.
  state.SetComplexityN(static_cast<std::int64_t>(line.size()));
}
// Runs at 64 KiB, 256 KiB, 1 MiB and 4 MiB and fits the times to a linear cost.
BENCHMARK(BM_ParseLongAudioLine)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity(benchmark::oN);

// A long line of many small values: numbers, escapes, nested objects.
void BM_ParseLongMixedLine(benchmark::State& state) {
  std::string line = "[";
  while (line.size() < static_cast<std::size_t>(state.range(0))) {
    line += R"({"id":12345,"t":-0.625e-2,"s":"caf\u00e9 \"q\"","ok":true,"n":null,"a":[1,2,3]},)";
  }
  // Each object ends with a comma, so a last plain value is needed to keep the array valid.
  line += "0]";
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.SetComplexityN(static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ParseLongMixedLine)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN);

std::vector<float> utterance_samples() {
  std::vector<float> samples(16000 * 10);  // a 10 s utterance
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The amplitude of 1.1 pushes the peaks beyond [-1, 1], so the conversions also have to clamp:
    // about a quarter of the samples are out of range.
    samples[i] = 1.1f * std::sin(static_cast<float>(i) * 0.01f);
  }
  return samples;
}

void BM_FloatToPcm16(benchmark::State& state) {
  const std::vector<float> in = utterance_samples();
  std::vector<std::int16_t> out(in.size());
  for (auto _ : state) {
    float_to_pcm16(in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_FloatToPcm16);

// The plain per-sample rule, for comparison with the vector form above.
void BM_FloatToPcm16ScalarReference(benchmark::State& state) {
  const std::vector<float> in = utterance_samples();
  std::vector<std::int16_t> out(in.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      // NaN must be caught before the clamp: fmax(NaN, -1) returns -1, which would turn it into
      // full negative scale instead of silence.
      const float x = std::isnan(in[i]) ? 0.0f : std::fmin(std::fmax(in[i], -1.0f), 1.0f);
      // Scaling by 32767 maps -1 to -32767, so -32768 is never produced. In the default rounding
      // mode ties go to the even value: 0.5 gives 16383.5, then 16384.
      out[i] = static_cast<std::int16_t>(std::nearbyint(x * 32767.0f));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_FloatToPcm16ScalarReference);

void BM_EncodeWavUtterance(benchmark::State& state) {
  const std::vector<float> in = utterance_samples();
  // The returned WAV data is created anew in each pass and so is part of the time, whereas
  // BM_FloatToPcm16 writes into one buffer allocated beforehand.
  for (auto _ : state) benchmark::DoNotOptimize(encode_wav_pcm16(in.data(), in.size(), 16000));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_EncodeWavUtterance);

}  // namespace
}  // namespace captions
