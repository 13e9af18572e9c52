#include "wav/wav_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "common/error_out.h"

namespace captions {

namespace {

// Samples converted at a time, on either side of the resampler: the memory
// a run needs for any length and rate.
constexpr std::uint64_t kSamplesPerConversion = 32768;

// Reads everything left on `fd`; false on a read error.
bool read_all(int fd, std::string& bytes) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Up to `n` bytes at `offset` of `fd`, fewer at its end or on an error.
std::string pread_some(int fd, std::uint64_t offset, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t have = 0;
  while (have < n) {
    const ssize_t got = ::pread(fd, bytes.data() + have, n - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace

std::string WavStream::bytes_at(std::uint64_t offset, std::size_t n) const {
  if (!is_held_) return pread_some(fd_.get(), offset, n);
  if (offset >= held_.size()) return std::string();
  return held_.substr(static_cast<std::size_t>(offset), n);
}

bool WavStream::open(const std::string& path, std::string* error, double max_seconds) {
  *this = WavStream{};
  const std::string cannot_open = "cannot open WAV file: " + path;
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd_ || ::fstat(fd_.get(), &info) != 0 || S_ISDIR(info.st_mode)) return fail(error, cannot_open);
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode)) {
    is_held_ = true;
    if (!read_all(fd_.get(), held_)) return fail(error, cannot_open);
    size = held_.size();
    fd_.reset();
  }
  const ReadBytesAt read_at = [this](std::uint64_t offset, std::size_t n) { return bytes_at(offset, n); };
  if (!parse_wav_layout_at(size, read_at, layout_, error)) return false;
  frames_ = wav_frames_to_decode(layout_, max_seconds);
  if (!wav_length_allowed(frames_, layout_, error)) return false;
  resampler_ = LinearResampler(layout_.sample_rate, kEngineRate, frames_);
  total_out_ = layout_.sample_rate == kEngineRate ? frames_
                                                 : resampled_length(frames_, layout_.sample_rate, kEngineRate);
  if (max_seconds > 0.0) {
    // Compared as doubles so a huge limit cannot overflow a count.
    const double limit = std::floor(max_seconds * kEngineRate);
    if (limit < static_cast<double>(total_out_)) total_out_ = static_cast<std::uint64_t>(limit);
  }
  return true;
}

bool WavStream::convert_more() {
  if (next_frame_ >= frames_) return false;
  const std::uint64_t frame_size = 2 * static_cast<std::uint64_t>(layout_.channels);
  // A low rate resamples each frame into many samples: fewer frames then.
  const std::uint64_t frames_for_output = kSamplesPerConversion * layout_.sample_rate / kEngineRate;
  const std::uint64_t count =
      std::min({kSamplesPerConversion, std::max<std::uint64_t>(frames_for_output, 1), frames_ - next_frame_});
  const std::string bytes =
      bytes_at(layout_.data_offset + next_frame_ * frame_size, static_cast<std::size_t>(count * frame_size));
  const std::uint64_t got = bytes.size() / frame_size;
  if (got == 0) {
    next_frame_ = frames_;  // the file was cut short since it was opened
    return false;
  }
  std::vector<float> first_channel(static_cast<std::size_t>(got));
  for (std::size_t i = 0; i < first_channel.size(); ++i) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data() + i * frame_size);
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
    first_channel[i] = static_cast<float>(s) / 32768.0f;
  }
  next_frame_ += got;
  if (ready_at_ == ready_.size()) {
    ready_.clear();
    ready_at_ = 0;
  }
  resampler_.push(first_channel.data(), first_channel.size(), ready_);
  return true;
}

std::size_t WavStream::read(float* out, std::size_t max) {
  std::size_t copied = 0;
  while (copied < max && given_ < total_out_) {
    if (ready_at_ == ready_.size() && !convert_more()) break;
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>({max - copied, ready_.size() - ready_at_, total_out_ - given_}));
    std::copy_n(ready_.data() + ready_at_, take, out + copied);
    ready_at_ += take;
    copied += take;
    given_ += take;
  }
  return copied;
}

}  // namespace captions
