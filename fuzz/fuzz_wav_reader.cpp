// The WAV reader of WAV mode: any file is read or refused with a reason,
// and what it reads is audio in [-1, 1] of the length the header implies.
// The streamed reader WAV mode runs on gives the same verdict and exactly
// the same samples as the whole-file decoder.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "wav/wav_reader.h"
#include "wav/wav_stream.h"
#include "fuzz_check.h"

namespace {

// What the streamed reader makes of `bytes` as a file: its samples, or its
// error.
bool stream_of(std::string_view bytes, std::vector<float>& samples, std::string& error) {
  const int fd = ::memfd_create("wav", MFD_CLOEXEC);
  if (fd < 0) return false;
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  captions::WavStream stream;
  const bool opened = stream.open("/proc/self/fd/" + std::to_string(fd), &error);
  std::vector<float> piece(1600);
  for (std::size_t n; opened && (n = stream.read(piece.data(), piece.size())) > 0;) {
    samples.insert(samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  }
  ::close(fd);
  return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<float> samples;
  std::string error;
  const bool decoded = decode_wav_16k_mono(bytes, samples, &error);
  std::vector<float> streamed;
  std::string stream_error;
  FUZZ_CHECK(stream_of(bytes, streamed, stream_error) == decoded);
  if (!decoded) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(samples.empty());
    FUZZ_CHECK(stream_error == error);
    return 0;
  }
  FUZZ_CHECK(streamed == samples);
  WavLayout layout;
  FUZZ_CHECK(parse_wav_layout(bytes, layout));
  FUZZ_CHECK(layout.data_offset + layout.data_length <= size);
  for (const float s : samples) FUZZ_CHECK(std::isfinite(s) && s >= -1.0f && s <= 1.0f);
  return 0;
}
