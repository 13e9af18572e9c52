#include "support/fixtures.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/pcm.h"

namespace captions::testing {

namespace fs = std::filesystem;

std::string models_dir() { return std::string(TALLOWIN_FIXTURES_DIR) + "/models"; }

std::string speech_path(const std::string& name) {
  return std::string(TALLOWIN_FIXTURES_DIR) + "/speech/" + name;
}

bool fixtures_present() {
  std::error_code ec;
  return fs::exists(models_dir() + "/silero_vad_v5.onnx", ec) &&
         fs::exists(models_dir() + "/x-asr-480ms/tokens.txt", ec) &&
         fs::exists(speech_path("en_two_sentences.wav"), ec);
}

std::string scripted_server_path() {
  return std::string(TALLOWIN_SOURCE_DIR) + "/tools/testing/scripted_llama_server.py";
}

std::string real_llama_server_path() { return std::string(TALLOWIN_DEPS_DIR) + "/bin/llama-server"; }

AsrPaths standard_paths(const std::string& dir) {
  return {dir + "/silero_vad_v5.onnx", dir + "/x-asr-480ms", dir + "/qwen3-asr-0.6b",
          dir + "/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx",
          dir + "/sherpa-onnx-pyannote-segmentation-3-0/model.onnx"};
}

std::vector<std::int16_t> read_wav_pcm16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return {};
  }
  std::uint16_t channels = 1;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (bytes.compare(at, 4, "fmt ") == 0 && body + 4 <= bytes.size()) {
      std::memcpy(&channels, bytes.data() + body + 2, 2);
    }
    if (bytes.compare(at, 4, "data") == 0) {
      const std::size_t stride = 2u * (channels == 0 ? 1 : channels);
      std::vector<std::int16_t> samples(std::min(size, bytes.size() - body) / stride);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::memcpy(&samples[i], bytes.data() + body + i * stride, 2);
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  return {};
}

std::vector<float> read_wav_float(const std::string& path) {
  const std::vector<std::int16_t> pcm = read_wav_pcm16(path);
  std::vector<float> samples(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return samples;
}

std::vector<float> read_speech(const std::string& name) { return read_wav_float(speech_path(name)); }

std::vector<float> slice_seconds(const std::vector<float>& samples, double from_s, double to_s) {
  const auto at = [&](double s) {
    return std::min(samples.size(), static_cast<std::size_t>(s * kSampleRate));
  };
  return std::vector<float>(samples.begin() + at(from_s), samples.begin() + at(to_s));
}

std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
}

ModelsCopy::ModelsCopy(const std::vector<std::string>& skip) {
  std::string tmpl = (fs::temp_directory_path() / "tallowin-models-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  for (const auto& entry : fs::directory_iterator(models_dir())) {
    const std::string name = entry.path().filename().string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    fs::copy(entry.path(), fs::path(dir_) / name, fs::copy_options::recursive);
  }
}

ModelsCopy::~ModelsCopy() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void ModelsCopy::remove(const std::string& rel) const { fs::remove_all(path(rel)); }

bool no_child_processes() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace captions::testing
