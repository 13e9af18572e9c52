#pragma once

#include <functional>
#include <string>
#include <string_view>

// Incremental decoding of a server-sent-event response body: the chunked
// transfer framing (ChunkedStreamDecoder) and the split into "data:" payloads
// (SseLineSplitter). Both work on whatever pieces the socket hands over.
namespace captions {

class SseLineSplitter {
 public:
  using DataCallback = std::function<void(const std::string&)>;
  using CancelPredicate = std::function<bool()>;

  // Both callbacks may be empty; the references must outlive the splitter.
  SseLineSplitter(const DataCallback& on_data, const CancelPredicate& cancelled)
      : on_data_(on_data), cancelled_(cancelled) {}

  // Appends bytes and delivers every complete data line among them. Once the
  // cancel predicate fires, `stopped()` is true and nothing more is delivered.
  void feed(std::string_view bytes);
  bool stopped() const { return stopped_; }

 private:
  void handle_line(std::string_view line);

  const DataCallback& on_data_;
  const CancelPredicate& cancelled_;
  std::string buffer_;
  bool stopped_ = false;
};

class ChunkedStreamDecoder {
 public:
  explicit ChunkedStreamDecoder(SseLineSplitter& sink) : sink_(sink) {}

  // Strips the chunk framing and passes the data on as soon as it arrives.
  // Bytes after the last chunk, or after the sink stopped, are ignored.
  void feed(std::string_view bytes);
  bool done() const { return state_ == State::kDone; }

 private:
  enum class State { kSizeLine, kData, kDataEnd, kDone };

  SseLineSplitter& sink_;
  std::string raw_;
  size_t raw_pos_ = 0;  // consumed prefix of raw_
  size_t remaining_ = 0;
  State state_ = State::kSizeLine;
};

}  // namespace captions
