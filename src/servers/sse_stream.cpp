/*
 * Turns response bytes, cut at arbitrary points, into data payloads. The chunk decoder strips the
 * framing and feeds the line splitter, which calls back for complete lines; both buffer unfinished
 * input until a later feed, and a stopped splitter halts the decoder too.
 */
#include "servers/sse_stream.h"

#include <algorithm>

#include "servers/http_wire.h"

namespace captions {

void SseLineSplitter::feed(std::string_view bytes) {
  if (stopped_) return;
  buffer_.append(bytes);
  size_t pos = 0;
  while (!stopped_) {
    const size_t lf = buffer_.find('\n', pos);
    if (lf == std::string::npos) break;
    // Asked before each line, so a cancel raised during one callback holds back the next line of
    // the same batch.
    if (cancelled_ && cancelled_()) {
      stopped_ = true;
      break;
    }
    std::string_view line(buffer_.data() + pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    handle_line(line);
  }
  // Keeps only the unfinished last line, which the next feed completes.
  buffer_.erase(0, pos);
}

void SseLineSplitter::handle_line(std::string_view line) {
  constexpr std::string_view kPrefix = "data:";
  if (!line.starts_with(kPrefix)) return;  // other fields, comments, blank lines
  std::string_view payload = line.substr(kPrefix.size());
  // An all-space payload gives npos, which min clamps to the payload's size.
  payload.remove_prefix(std::min(payload.find_first_not_of(' '), payload.size()));
  if (payload.empty() || payload == "[DONE]") return;
  if (on_data_) on_data_(std::string(payload));
}

void ChunkedStreamDecoder::feed(std::string_view bytes) {
  if (sink_.stopped() || state_ == State::kDone) return;
  raw_.append(bytes);
  while (!sink_.stopped() && state_ != State::kDone) {
    const std::string_view pending(raw_.data() + raw_pos_, raw_.size() - raw_pos_);
    if (state_ == State::kSizeLine) {
      const size_t eol = pending.find("\r\n");
      if (eol == std::string_view::npos) break;
      const auto size = parse_chunk_size_line(pending.substr(0, eol));
      raw_pos_ += eol + 2;
      remaining_ = size.value_or(0);
      state_ = remaining_ > 0 ? State::kData : State::kDone;
    } else if (state_ == State::kData) {
      if (pending.empty()) break;
      // With 10 bytes remaining and 4 pending, this passes on 4 and waits for 6.
      const size_t take = std::min(pending.size(), remaining_);
      raw_pos_ += take;
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::kDataEnd;
      sink_.feed(pending.substr(0, take));
    } else {  // kDataEnd: the CR LF after the chunk data, not compared
      if (pending.size() < 2) break;
      raw_pos_ += 2;
      state_ = State::kSizeLine;
    }
  }
  // Erased only after the loop, because pending points into raw_.
  raw_.erase(0, raw_pos_);
  raw_pos_ = 0;
}

}  // namespace captions
