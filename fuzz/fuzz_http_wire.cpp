// The HTTP response decoders of the loopback client: the status line, the
// chunked-coding test and de-chunking of a whole body, and the incremental
// chunked + server-sent-event decoder, which must deliver the same payloads
// however the bytes are split across receives.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "servers/http_wire.h"
#include "servers/sse_stream.h"

namespace {

// Feeds `body` in the given pieces and returns every payload delivered.
std::vector<std::string> sse_payloads(const std::string& body, bool chunked,
                                      const std::vector<std::size_t>& cuts) {
  using namespace captions;
  std::vector<std::string> payloads;
  const SseLineSplitter::DataCallback on_data = [&](const std::string& p) { payloads.push_back(p); };
  const SseLineSplitter::CancelPredicate never;
  SseLineSplitter splitter(on_data, never);
  ChunkedStreamDecoder decoder(splitter);
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? std::min(body.size(), at + cuts[i]) : body.size();
    const std::string_view piece(body.data() + at, end - at);
    if (chunked) {
      decoder.feed(piece);
    } else {
      splitter.feed(piece);
    }
    at = end;
  }
  return payloads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  FuzzedDataProvider input(data, size);
  const bool chunked = input.ConsumeBool();
  std::vector<std::size_t> cuts(input.ConsumeIntegralInRange<std::size_t>(0, 16));
  for (std::size_t& cut : cuts) cut = input.ConsumeIntegralInRange<std::size_t>(0, 64);
  const std::string body = input.ConsumeRemainingBytesAsString();

  parse_http_status(body);
  header_announces_chunked(body);
  const std::string whole = dechunk_body(body);
  FUZZ_CHECK(whole.size() <= body.size());

  const std::vector<std::string> at_once = sse_payloads(body, chunked, {});
  const std::vector<std::string> in_pieces = sse_payloads(body, chunked, cuts);
  FUZZ_CHECK(at_once == in_pieces);
  for (const std::string& payload : at_once) {
    FUZZ_CHECK(!payload.empty() && payload != "[DONE]");
    FUZZ_CHECK(payload.find('\n') == std::string::npos);
  }
  return 0;
}
