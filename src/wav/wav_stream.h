#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wav/resampler.h"
#include "wav/wav_input.h"
#include "wav/wav_reader.h"

namespace captions {

// How a WavStream reads its input.
struct WavReadOptions {
  // Above 0: only the start the limit keeps is read, and given.
  double max_seconds = 0.0;
  // Readable (a stop signal): waiting for input ends, as at its end.
  int stop_fd = -1;
  // A regular file whose data has no length in its header is followed
  // while it grows, until it has not grown for `follow_idle`.
  bool follow_growth = false;
  std::chrono::milliseconds follow_idle{1000};
};

// A 16-bit PCM WAV input read piece by piece as 16 kHz mono floats, in
// memory that does not grow with its length. A regular file gives the same
// samples decode_wav_16k_mono gives for it (cut to floor(max_seconds *
// 16000) when a limit is set); a pipe, FIFO, device or standard input ("-")
// is read as its bytes arrive, its header up to the "data" chunk and then
// the data, which runs to the end of the stream when the header gives it no
// length.
class WavStream {
 public:
  // Opens the input and reads its header and first frame. False, with the
  // reason in `error`, for an input that cannot be opened, is not a
  // supported WAV file, holds no whole frame or more audio than a run can
  // take (judged on the part `max_seconds` keeps), or when the stop
  // descriptor ended the wait for it (interrupted() then).
  bool open(const std::string& path, std::string* error = nullptr, const WavReadOptions& options = {});

  // Copies up to `max` next samples to `out`, waiting for a stream's bytes;
  // fewer only at the end of the audio (the input's end, or the stop
  // descriptor), 0 after it.
  std::size_t read(float* out, std::size_t max);

  // How many samples the whole input gives, when its header says so; none
  // for data that runs to the end of a stream or of a followed file.
  std::optional<std::uint64_t> total_samples() const { return total_out_; }
  // Whether the stop descriptor ended the input.
  bool interrupted() const { return input_.stopped(); }

 private:
  bool read_layout(std::string* error);
  // Reads and converts the next frames, about as many as `wanted` samples
  // take, into ready_; at the end of the input, the last samples, and
  // ended_ is set.
  void convert_more(std::uint64_t wanted);

  WavInput input_;
  WavLayout layout_;
  std::uint64_t frame_size_ = 2;
  std::uint64_t frames_ = 0;  // frames to read at most
  std::uint64_t frames_read_ = 0;
  std::uint64_t out_limit_ = 0;
  std::optional<std::uint64_t> total_out_;
  std::uint64_t given_ = 0;
  bool ended_ = false;
  // Buffers kept between reads, so that a long run does not allocate.
  std::string raw_;  // bytes read, a partial frame at most left between reads
  std::vector<float> first_channel_;
  LinearResampler resampler_;
  std::vector<float> ready_;
  std::size_t ready_at_ = 0;
};

}  // namespace captions
