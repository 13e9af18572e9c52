#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asr/asr_types.h"
#include "support/temp_dir.h"

// The generated models and speech, the model-server stand-ins, and the
// checks every process-launching test ends with.
namespace captions::testing {

inline constexpr std::size_t kBlock = 1600;  // 100 ms at 16 kHz

std::string models_dir();
std::string speech_path(const std::string& name);
// True when the generated models and speech exist; tests skip otherwise.
bool fixtures_present();

// The scripted stand-in for llama-server (tools/testing) and the real one.
std::string scripted_server_path();
std::string real_llama_server_path();

// Every model of the standard tier, laid out under `dir` as generated.
AsrPaths standard_paths(const std::string& dir = models_dir());

// The first channel of a 16-bit PCM WAV file; empty when the file cannot be
// read or holds no data chunk.
std::vector<std::int16_t> read_wav_pcm16(const std::string& path);
// The same as floats in [-1, 1).
std::vector<float> read_wav_float(const std::string& path);
std::vector<float> read_speech(const std::string& name);
std::vector<float> slice_seconds(const std::vector<float>& samples, double from_s, double to_s);
std::vector<float> silence(double seconds);
// n samples counting up from `from` (each sample shows where it came from).
std::vector<float> ramp(std::size_t n, float from);
// Gaussian noise at `dbfs` (RMS against full scale), on the 16-bit grid a
// microphone delivers: a room's hiss.
std::vector<float> noise_floor(double seconds, double dbfs, unsigned seed);

// Read speech: the five LibriVox clips of Debian's pocketsphinx-testdata
// (installed by setup.sh), 3 to 7 s each with their own quiet pauses.
bool librivox_present();
// After 2 s of lead-in, clip i % 5 followed by gaps[i] seconds of digital
// silence or (`hiss`) of a -60 dBFS noise floor, for every gap; `clips`
// (when given) receives where each clip lies, [first, end) in samples.
std::vector<float> librivox_with_gaps(const std::vector<double>& gaps, bool hiss,
                                      std::vector<std::pair<std::size_t, std::size_t>>* clips = nullptr);

// A private copy of the generated models directory (a few MB) without the
// entries named in `skip`, removed on destruction, for tests that take files
// away or damage them.
class ModelsCopy {
 public:
  explicit ModelsCopy(const std::vector<std::string>& skip = {});

  const std::string& dir() const { return dir_.path(); }
  // A file or folder inside the copy; the copy itself without `rel`.
  std::string path(const std::string& rel = {}) const { return rel.empty() ? dir_.path() : dir_.file(rel); }
  void remove(const std::string& rel) const;

 private:
  TempDir dir_;
};

// True when this process has no child at all, live or zombie. Reaps a
// zombie it finds, so call it only when none is expected.
bool no_child_processes();

}  // namespace captions::testing
