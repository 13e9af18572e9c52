#include "servers/http_wire.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/strict_utf8.h"

namespace captions {
namespace {

// A request body holds texts from the host (glossary entries, hotwords,
// the target language). A server reads it as UTF-8 only and refuses the
// whole request otherwise, so what is not UTF-8 goes out as U+FFFD, and
// Content-Length counts the bytes that are sent.
TEST(HttpWire, RequestBodiesAreSentAsUtf8) {
  std::mt19937 random(7);
  for (int round = 0; round < 100; ++round) {
    const std::string body = R"({"content":")" + testing::fuzzy_text(random) + "\"}";
    for (const std::string& request :
         {build_post_json_request(ServerEndpoint::tcp(8080), "/v1/chat/completions", body),
          build_post_sse_request(ServerEndpoint::tcp(8080), "/v1/chat/completions", body)}) {
      const std::size_t head_end = request.find("\r\n\r\n") + 4;
      const std::string sent = request.substr(head_end);
      ASSERT_TRUE(testing::is_strict_utf8(sent)) << ::testing::PrintToString(sent);
      EXPECT_NE(request.find("Content-Length: " + std::to_string(sent.size()) + "\r\n"),
                std::string::npos);
    }
  }
  const auto sent_body = [](const std::string& body) {
    const std::string request = build_post_json_request(ServerEndpoint::tcp(1), "/", body);
    return request.substr(request.find("\r\n\r\n") + 4);
  };
  EXPECT_EQ(sent_body("{\"t\":\"caf\xC3\xA9\"}"), "{\"t\":\"caf\xC3\xA9\"}");
  EXPECT_EQ(sent_body("{\"t\":\"a\xFF\"}"), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace captions
