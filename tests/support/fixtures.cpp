/*
 * Finds the generated models and speech under folders fixed at build time, reads WAV files into
 * samples, and makes silence, ramps and noise for tests. Speech goes through one chain: a name
 * becomes a path, the file becomes 16-bit samples of its first channel, and those are scaled to
 * floats. The LibriVox builder joins clips from that chain with synthetic gaps. The noise comes
 * from fixed seeds, so a test hears the same audio on each run.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "common/pcm.h"
#include "wav/wav_reader.h"

namespace captions::testing {

namespace fs = std::filesystem;

std::string models_dir() { return std::string(TALLOWIN_FIXTURES_DIR) + "/models"; }

std::string speech_path(const std::string& name) {
  return std::string(TALLOWIN_FIXTURES_DIR) + "/speech/" + name;
}

// The error_code overloads make a path that cannot be examined count as absent, so a test can skip
// instead of ending in an exception.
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

// The values are positional: their order has to match the member order of AsrPaths. Nothing here
// checks that the files exist.
AsrPaths standard_paths(const std::string& dir) {
  return {dir + "/silero_vad_v5.onnx", dir + "/x-asr-480ms", dir + "/qwen3-asr-0.6b",
          dir + "/3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx",
          dir + "/sherpa-onnx-pyannote-segmentation-3-0/model.onnx"};
}

std::vector<std::int16_t> read_wav_pcm16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WavLayout layout;
  if (!parse_wav_layout(bytes, layout)) return {};
  // The first channel of every whole frame, at the file's own rate.
  const std::size_t stride = 2u * layout.channels;
  // The division drops an incomplete last frame: 10 data bytes of stereo, with a stride of 4, give
  // 2 samples, read at offsets 0 and 4.
  std::vector<std::int16_t> samples(layout.data_length / stride);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::memcpy(&samples[i], bytes.data() + layout.data_offset + i * stride, 2);
  }
  return samples;
}

std::vector<float> read_wav_float(const std::string& path) {
  const std::vector<std::int16_t> pcm = read_wav_pcm16(path);
  std::vector<float> samples(pcm.size());
  // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
  for (std::size_t i = 0; i < pcm.size(); ++i) samples[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return samples;
}

std::vector<float> read_speech(const std::string& name) { return read_wav_float(speech_path(name)); }

// Both ends are clamped to the length, so a range past the end comes back shorter or empty.
// `from_s` must not exceed `to_s`, and neither may be negative.
std::vector<float> slice_seconds(const std::vector<float>& samples, double from_s, double to_s) {
  const auto at = [&](double s) {
    return std::min(samples.size(), static_cast<std::size_t>(s * kSampleRate));
  };
  return std::vector<float>(samples.begin() + at(from_s), samples.begin() + at(to_s));
}

std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * kSampleRate), 0.0f);
}

std::vector<float> ramp(std::size_t n, float from) {
  std::vector<float> v(n);
  // Each step adds 1, so ramp(3, 5) is 5, 6, 7. A float holds consecutive whole numbers only up to
  // 16777216; past that, samples would repeat.
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<float> noise_floor(double seconds, double dbfs, unsigned seed) {
  std::mt19937 rng(seed);
  // The standard deviation of zero-mean noise is its RMS, so -60 dBFS becomes 0.001, about 33
  // steps of the 16-bit grid.
  std::normal_distribution<double> normal(0.0, std::pow(10.0, dbfs / 20.0));
  std::vector<float> out(static_cast<std::size_t>(seconds * kSampleRate));
  for (float& s : out) s = static_cast<float>(std::round(normal(rng) * 32768.0) / 32768.0);
  return out;
}

namespace {

constexpr std::size_t kLibrivoxClips = 5;
const char* const kLibrivoxDir = "/usr/share/pocketsphinx/test/data/librivox/";
const char* const kLibrivoxNames[kLibrivoxClips] = {"0870", "0880", "0890", "0920", "0930"};

std::string librivox_path(std::size_t index) {
  return std::string(kLibrivoxDir) + "sense_and_sensibility_01_austen_64kb-" +
         kLibrivoxNames[index % kLibrivoxClips] + ".wav";
}

// Clip `index % 5`. Only the first clip's presence is checked up front, so a
// missing or unreadable later one fails the test here rather than leaving a
// hole that makes the audio quietly shorter.
std::vector<float> librivox_clip(std::size_t index) {
  const std::string path = librivox_path(index);
  std::vector<float> clip = read_wav_float(path);
  // ADD_FAILURE does not leave the function: the test is marked failed and goes on with the empty
  // clip.
  if (clip.empty()) ADD_FAILURE() << "no PCM data in " << path;
  return clip;
}

}  // namespace

bool librivox_present() {
  std::error_code ec;
  return fs::exists(librivox_path(0), ec);
}

std::vector<float> librivox_with_gaps(const std::vector<double>& gaps, bool hiss,
                                      std::vector<std::pair<std::size_t, std::size_t>>* clips) {
  const double lead_in_s = 2.0;
  const double floor_dbfs = -60.0;
  // The lead-in uses seed 1 and gap i uses seed i + 2, so no two stretches repeat the same noise.
  std::vector<float> audio = hiss ? noise_floor(lead_in_s, floor_dbfs, 1) : silence(lead_in_s);
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const std::vector<float> clip = librivox_clip(i);
    // Taken before the insert, while the size of `audio` is still the clip's start. At 16 kHz, a
    // first clip of 48000 samples is noted as [32000, 80000).
    if (clips != nullptr) clips->emplace_back(audio.size(), audio.size() + clip.size());
    audio.insert(audio.end(), clip.begin(), clip.end());
    const std::vector<float> gap =
        hiss ? noise_floor(gaps[i], floor_dbfs, static_cast<unsigned>(i) + 2) : silence(gaps[i]);
    audio.insert(audio.end(), gap.begin(), gap.end());
  }
  return audio;
}

ModelsCopy::ModelsCopy(const std::vector<std::string>& skip) {
  for (const auto& entry : fs::directory_iterator(models_dir())) {
    const std::string name = entry.path().filename().string();
    // Only top-level names are compared, so a nested path in `skip` matches nothing.
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    fs::copy(entry.path(), dir_.file(name), fs::copy_options::recursive);
  }
}

// A name that does not exist is no error for remove_all. An empty `rel` resolves to the root and
// removes the whole copy.
void ModelsCopy::remove(const std::string& rel) const { fs::remove_all(path(rel)); }

bool no_child_processes() {
  errno = 0;
  // waitpid gives 0 while a child still runs and a pid when it reaps one; only -1 with ECHILD
  // means there is no child.
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace captions::testing
