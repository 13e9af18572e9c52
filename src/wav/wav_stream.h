#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wav/resampler.h"
#include "wav/wav_reader.h"
#include "platform/unique_fd.h"

namespace captions {

// A 16-bit PCM WAV file read piece by piece as 16 kHz mono floats: the same
// samples decode_wav_16k_mono gives for the whole file (cut to
// floor(max_seconds * 16000) when a limit is set), in memory that does not
// grow with the file. A file that cannot be read at offsets (a pipe) is held
// whole instead.
class WavStream {
 public:
  // Opens the file and reads its header. False, with the reason in `error`,
  // for a file that cannot be opened, is not a supported WAV file or holds
  // more audio than a run can take (judged on the part `max_seconds` keeps).
  bool open(const std::string& path, std::string* error = nullptr, double max_seconds = 0.0);

  // Copies up to `max` next samples to `out`; fewer only at the end of the
  // audio (or when the file can no longer be read), 0 after it.
  std::size_t read(float* out, std::size_t max);

  // How many samples the whole stream gives.
  std::uint64_t total_samples() const { return total_out_; }

 private:
  // Bytes of the file, from the descriptor or from memory.
  std::string bytes_at(std::uint64_t offset, std::size_t n) const;
  // Converts the next frames into ready_; false when none are left.
  bool convert_more();

  UniqueFd fd_;
  std::string held_;  // the whole file when it is not seekable
  bool is_held_ = false;
  WavLayout layout_;
  std::uint64_t frames_ = 0;
  std::uint64_t next_frame_ = 0;
  std::uint64_t total_out_ = 0;
  std::uint64_t given_ = 0;
  LinearResampler resampler_;
  std::vector<float> ready_;
  std::size_t ready_at_ = 0;
};

}  // namespace captions
