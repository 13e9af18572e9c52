/*
 * Tests how event-stream bytes become payloads when they arrive in arbitrary pieces. A
 * ChunkedStreamDecoder strips the chunk framing and passes the data on to an SseLineSplitter,
 * which hands payloads to a callback; plain text goes to the splitter directly. A cancel predicate
 * can stop the splitter for good.
 */
#include "servers/sse_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace captions {
namespace {

struct Collected {
  std::vector<std::string> payloads;
  bool chunked_done = false;
};

// Feeds `wire` in pieces cut at the given positions.
Collected feed_split(const std::string& wire, bool chunked, const std::vector<size_t>& cuts) {
  Collected out;
  const SseLineSplitter::DataCallback on_data = [&out](const std::string& p) { out.payloads.push_back(p); };
  const SseLineSplitter::CancelPredicate never;
  SseLineSplitter splitter(on_data, never);
  ChunkedStreamDecoder decoder(splitter);
  size_t from = 0;
  // Cuts must ascend and stay within the wire, since to - from is unsigned. Cuts {3, 3} on 10
  // bytes give pieces of 3, 0 and 7 bytes.
  auto push = [&](size_t to) {
    const std::string_view piece(wire.data() + from, to - from);
    chunked ? decoder.feed(piece) : splitter.feed(piece);
    from = to;
  };
  for (size_t cut : cuts) push(cut);
  push(wire.size());
  out.chunked_done = decoder.done();
  return out;
}

const std::string kEvents = "data: {\"a\":\"x\"}\r\n\r\n: comment\ndata:  two\n\ndata: [DONE]\n\n";
const std::vector<std::string> kExpected = {"{\"a\":\"x\"}", "two"};

TEST(SseStream, EverySingleAndDoubleSplitGivesTheSamePayloads) {
  const auto chunk = [](const std::string& data, const char* extension = "") {
    char size[32];
    std::snprintf(size, sizeof size, "%zx%s\r\n", data.size(), extension);
    return size + data + "\r\n";
  };
  // Sizes are hexadecimal: the first 10 bytes are announced as "a" and the next 16 as "10".
  const std::string wire = chunk(kEvents.substr(0, 10), ";name=value") + chunk(kEvents.substr(10, 16)) +
                           chunk(kEvents.substr(26)) + "0\r\n\r\n";

  for (const bool chunked : {false, true}) {
    const std::string& input = chunked ? wire : kEvents;
    for (size_t i = 0; i <= input.size(); ++i) {
      // Starting j at i leaves the middle piece empty, so each single cut is covered as well.
      for (size_t j = i; j <= input.size(); j += 3) {
        const Collected c = feed_split(input, chunked, {i, j});
        ASSERT_EQ(c.payloads, kExpected) << "chunked=" << chunked << " cuts " << i << "," << j;
        if (chunked) {
          ASSERT_TRUE(c.chunked_done);
        }
      }
    }
  }
}

TEST(SseStream, DecoderStopsAtZeroChunkOrGarbageSize) {
  // If bytes after the zero chunk were still decoded, the pending "data:" would join "data: x" and
  // show up as a payload.
  Collected c = feed_split(
      "5\r\ndata:\r\n0\r\n\r\n"
      "6\r\ndata: x\n\r\n",
      true, {});
  EXPECT_TRUE(c.chunked_done);
  EXPECT_TRUE(c.payloads.empty());

  // An unreadable size also makes done() true, so done() alone does not prove that the zero chunk
  // was seen.
  c = feed_split("8\r\ndata: a\n\r\nzz\r\ndata: b\n", true, {});
  EXPECT_TRUE(c.chunked_done);
  EXPECT_EQ(c.payloads, std::vector<std::string>{"a"});

  // The CR LF after chunk data is skipped without being compared.
  c = feed_split("8\r\ndata: a\nXY8\r\ndata: b\n\r\n", true, {});
  EXPECT_FALSE(c.chunked_done);
  EXPECT_EQ(c.payloads, (std::vector<std::string>{"a", "b"}));
}

TEST(SseStream, CancelLeavesRemainingLinesUndelivered) {
  std::vector<std::string> got;
  bool cancel = false;
  const SseLineSplitter::DataCallback on_data = [&](const std::string& p) {
    got.push_back(p);
    cancel = true;
  };
  const SseLineSplitter::CancelPredicate cancelled = [&] { return cancel; };
  SseLineSplitter splitter(on_data, cancelled);
  ChunkedStreamDecoder decoder(splitter);
  // The size 20 is hexadecimal for 32 bytes, four lines of 8, all fed in one call.
  decoder.feed("20\r\ndata: 1\ndata: 2\ndata: 3\ndata: 4\n\r\n");
  EXPECT_TRUE(splitter.stopped());
  cancel = false;  // once stopped, later bytes are ignored regardless
  decoder.feed("9\r\ndata: 5\n\r\n");
  splitter.feed("data: 6\n");
  EXPECT_EQ(got, std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace captions
