/*
 * Locates generated models and speech under one fixtures directory and turns speech files into
 * float samples that tests can cut by time. Tests that only read models can use the shared
 * directory, while those that delete files work on a ModelsCopy and pass its dir() to
 * standard_paths. The helpers report failure through empty results, so a caller has to check for
 * an empty vector or directory name itself.
 */
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asr/asr_types.h"

// Generated models and speech for the speech-runtime tests.
namespace captions::test {

inline constexpr std::size_t kBlock = 1600;  // 100 ms at 16 kHz

// TALLOWIN_FIXTURES_DIR has to be a string literal from the build, because it is joined to
// "/models" by literal concatenation.
inline std::string models_dir() { return TALLOWIN_FIXTURES_DIR "/models"; }
inline std::string speech_path(const std::string& name) {
  return std::string(TALLOWIN_FIXTURES_DIR "/speech/") + name;
}

// Every model of the standard tier, laid out under `dir` as generated.
inline AsrPaths standard_paths(const std::string& dir = models_dir()) {
  // The values are matched to AsrPaths by position, so a change in the order of its members must
  // be repeated here.
  return {dir + "/silero_vad_v5.onnx", dir + "/x-asr-480ms", dir + "/qwen3-asr-0.6b",
          dir + "/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx",
          dir + "/sherpa-onnx-pyannote-segmentation-3-0/model.onnx"};
}

// A private copy of the generated models directory (a few MB), removed on
// destruction, for tests that take files away.
class ModelsCopy {
 public:
  ModelsCopy() {
    // mkdtemp overwrites the six X characters in place, hence a writable string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tallowin-models-XXXXXX").string();
    // If no directory can be made, dir_ stays empty and the destructor has nothing to delete.
    if (mkdtemp(tmpl.data()) != nullptr) {
      dir_ = tmpl;
      std::filesystem::copy(models_dir(), dir_, std::filesystem::copy_options::recursive);
    }
  }
  ~ModelsCopy() {
    // The error_code overload reports a failed removal through ec, since an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Each object owns its directory. A copied object would delete the same path, leaving the other
  // without its files.
  ModelsCopy(const ModelsCopy&) = delete;
  ModelsCopy& operator=(const ModelsCopy&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  // Takes a single file or a whole model directory; a path that does not exist is not an error.
  void remove(const std::string& rel) const { std::filesystem::remove_all(path(rel)); }

 private:
  std::string dir_;
};

// Samples of a 16-bit PCM WAV file as floats in [-1, 1) (first channel);
// empty when the file cannot be read.
inline std::vector<float> read_wav_pcm16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // memcpy allows reads at unaligned offsets. The caller must ensure that four bytes remain at
  // `at`; the value is read in host byte order, which fits WAV only on little-endian machines.
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // A file that could not be opened leaves `bytes` empty and is turned away here too.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return {};
  }
  std::uint16_t channels = 1;
  // The condition keeps a full 8-byte chunk header in range, which the id and size reads rely on.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && body + 4 <= bytes.size()) std::memcpy(&channels, bytes.data() + body + 2, 2);
    if (id == "data") {
      // A declared size beyond the end of the file is cut to the bytes present, and a partial last
      // frame is dropped: 10 bytes of stereo give 10 / 4 = 2 frames. The fallback to 1 avoids
      // dividing by zero.
      const std::size_t frames =
          std::min(size, bytes.size() - body) / (2u * (channels == 0 ? 1 : channels));
      std::vector<float> samples(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + body + 2 * i * channels, 2);
        samples[i] = static_cast<float>(s) / 32768.0f;
      }
      return samples;
    }
    // RIFF chunks start on even offsets, so an odd size of 3 moves on by 4 bytes after the header.
    at = body + size + (size & 1);
  }
  return {};
}

inline std::vector<float> read_speech(const std::string& name) {
  return read_wav_pcm16(speech_path(name));
}

// Times are turned into indexes at 16 kHz, so 0.5 s is sample 8000, and both ends are clamped to
// the length. Callers must keep 0 <= from_s <= to_s, or the iterator range is invalid.
inline std::vector<float> slice_seconds(const std::vector<float>& samples, double from_s,
                                        double to_s) {
  const auto at = [&](double s) {
    return std::min(samples.size(), static_cast<std::size_t>(s * 16000.0));
  };
  return std::vector<float>(samples.begin() + at(from_s), samples.begin() + at(to_s));
}

}  // namespace captions::test
