// Runs a WAV file through the engine's pipeline and prints each final text
// with its translation, one per line:
//   embed_captions speech.wav <models dir> [target language]
#include <tallowin/engine.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool read_file(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s speech.wav MODELS_DIR [TARGET_LANG]\n", argv[0]);
    return 2;
  }
  std::string bytes;
  std::vector<float> samples;
  std::string error;
  if (!read_file(argv[1], bytes) || !captions::decode_wav_16k_mono(bytes, samples, &error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error.c_str());
    return 1;
  }

  captions::EngineConfig config;
  config.models_dir = argv[2];
  config.target_lang = argc > 3 ? argv[3] : "fr";
  config.llama_bin = TALLOWIN_LLAMA_SERVER;
  config.threads = 2;

  std::mutex mutex;
  std::vector<std::string> lines;
  std::string failure;
  captions::CaptionsPipeline pipeline;
  bool started = pipeline.start(config, [&](const captions::CaptionEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto* final_event = event.get_if<captions::FinalEvent>()) {
      lines.push_back(final_event->source_text + " | " + final_event->translated_text);
    } else if (const auto* error = event.get_if<captions::ErrorEvent>()) {
      failure = error->code + ": " + error->message;
    }
  });
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", failure.c_str());
    return 1;
  }
  // 100 ms blocks; waiting for the queued utterances now and then keeps the
  // recogniser from falling behind a file fed faster than real time.
  constexpr std::size_t kBlock = 1600;
  for (std::size_t at = 0; at < samples.size(); at += kBlock) {
    pipeline.push_audio(samples.data() + at, std::min(kBlock, samples.size() - at));
    if ((at / kBlock) % 10 == 9) pipeline.wait_for_queued_utterances();
  }
  pipeline.stop(true);

  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::printf("tallowin %s: %zu finals\n", captions::kEngineVersion, lines.size());
  return lines.empty() ? 1 : 0;
}
