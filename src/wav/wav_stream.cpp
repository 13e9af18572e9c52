#include "wav/wav_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error_out.h"

namespace captions {

namespace {

// At most this many samples are converted at a time, on either side of the
// resampler, and this many bytes read: the memory a run needs for any
// length, rate and layout.
constexpr std::uint64_t kSamplesPerConversion = 32768;
constexpr std::uint64_t kBytesPerRead = 1 << 16;

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

const char kInterrupted[] = "reading the WAV input was interrupted";

}  // namespace

bool WavStream::read_layout(std::string* error) {
  std::uint64_t size = input_.size();
  if (input_.is_stream()) {
    // A stream that ends this early is too short to be a WAV file, as a
    // file of that size is.
    const std::size_t start = input_.peek(kMinWavBytes).size();
    if (start < kMinWavBytes) size = start;
  }
  const ReadBytesAt read_at = [this](std::uint64_t offset, std::size_t n) {
    return input_.skip_to(offset) ? std::string(input_.peek(n)) : std::string();
  };
  return parse_wav_layout_at(size, read_at, layout_, error, input_.is_stream());
}

bool WavStream::open(const std::string& path, std::string* error, const WavReadOptions& options) {
  *this = WavStream{};
  if (!input_.open(path, options.stop_fd)) return fail(error, "cannot open WAV file: " + path);
  const bool parsed = read_layout(error);
  if (interrupted()) return fail(error, kInterrupted);
  if (!parsed) return false;
  frame_size_ = wav_frame_size(layout_);
  // The first frame is waited for before the run starts: a stream that
  // holds none is refused as a file without one is.
  std::size_t first = 0;
  if (input_.skip_to(layout_.data_offset)) {
    first = input_.peek(static_cast<std::size_t>(std::min<std::uint64_t>(frame_size_, layout_.data_length))).size();
  }
  if (interrupted()) return fail(error, kInterrupted);
  if (!wav_data_holds_a_frame(first, layout_, error)) return false;

  const bool following = options.follow_growth && !input_.is_stream() && layout_.open_ended;
  WavLayout to_read = layout_;
  if (following) {
    input_.follow_growth(options.follow_idle);
    to_read.data_length = std::numeric_limits<std::size_t>::max();
  }
  frames_ = wav_frames_to_decode(to_read, options.max_seconds);
  // Only a file's length is judged: a stream's shows only at its end (the
  // header may claim any), and the reader holds none of it anyway.
  if (!input_.is_stream() && !following && !wav_length_allowed(frames_, layout_, error)) return false;
  resampler_ = LinearResampler(layout_.sample_rate, kEngineRate);
  out_limit_ = kNoLimit;
  if (options.max_seconds > 0.0) {
    // Compared as doubles so a huge limit cannot overflow a count.
    const double limit = std::floor(options.max_seconds * kEngineRate);
    if (limit < static_cast<double>(kNoLimit)) out_limit_ = static_cast<std::uint64_t>(limit);
  }
  if (!following && !(input_.is_stream() && layout_.open_ended)) {
    const std::uint64_t whole = layout_.sample_rate == kEngineRate
                                    ? frames_
                                    : resampled_length(frames_, layout_.sample_rate, kEngineRate);
    total_out_ = std::min(whole, out_limit_);
  }
  return true;
}

void WavStream::convert_more(std::uint64_t wanted) {
  if (ready_at_ == ready_.size()) {
    ready_.clear();
    ready_at_ = 0;
  }
  // The frames that the samples asked for need (and the neighbour the
  // interpolation of the last one reads): nothing is read ahead, so what a
  // pipe delivered is all given out before the next wait for it.
  const std::uint64_t frames_for_output =
      std::min(wanted, kSamplesPerConversion) * layout_.sample_rate / kEngineRate + 2;
  const std::uint64_t count = std::min({kSamplesPerConversion, frames_for_output, frames_ - frames_read_});
  std::size_t got = 0;
  if (count > 0) {
    const auto bytes = static_cast<std::size_t>(std::min(count * frame_size_ - raw_.size(), kBytesPerRead));
    const std::size_t old = raw_.size();
    raw_.resize(old + bytes);
    got = input_.read_some(raw_.data() + old, bytes);
    raw_.resize(old + got);
  }
  if (got == 0) {  // the input, or what the run reads of it, has ended
    resampler_.finish(ready_);
    ended_ = true;
    return;
  }
  const std::size_t whole = static_cast<std::size_t>(raw_.size() / frame_size_);
  first_channel_.resize(whole);
  for (std::size_t i = 0; i < whole; ++i) {
    const auto* at = reinterpret_cast<const unsigned char*>(raw_.data() + i * frame_size_);
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
    first_channel_[i] = static_cast<float>(s) / 32768.0f;
  }
  raw_.erase(0, static_cast<std::size_t>(whole * frame_size_));
  frames_read_ += whole;
  resampler_.push(first_channel_.data(), first_channel_.size(), ready_);
}

std::size_t WavStream::read(float* out, std::size_t max) {
  std::size_t copied = 0;
  while (copied < max && given_ < out_limit_) {
    if (ready_at_ == ready_.size()) {
      if (ended_) break;
      convert_more(max - copied);
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>({max - copied, ready_.size() - ready_at_, out_limit_ - given_}));
    std::copy_n(ready_.data() + ready_at_, take, out + copied);
    ready_at_ += take;
    copied += take;
    given_ += take;
  }
  return copied;
}

}  // namespace captions
