/*
 * Drives the HTTP translator against scripted loopback peers that replay hand-written event
 * streams, then against a real llama-server. A scripted test gives its peer a handler, points the
 * translator's supervisor at the peer's port and only then calls translate, which hands out pieces
 * through a callback and the outcome through its result. The tests hold these two apart: pieces
 * already handed out stay with the caller when a request fails or is cancelled, but the result's
 * text is then empty. Stopping through the predicate and stopping through cancel() are different
 * outcomes, and both are checked.
 */
#include "translation/http_llama_translator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/utf8.h"
#include "servers/loopback_http.h"
#include "support/scripted_peer.h"
#include "support/wait.h"

namespace captions {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::PeerConnection;
using testing::ScriptedPeer;
using testing::sse_event;

// This head gives no content length, so everything sent after it must be framed by chunk(), and
// the body ends only at a chunk of size zero.
const char kStreamHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// The size line is in hex and counts the payload alone, not the line breaks around it: 26 bytes go
// out as "1a", the bytes, then a line break. An empty string would give "0" and a blank line,
// which is the end of the body, so pieces must not be empty.
std::string chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// The argument is pasted in as raw JSON, so a string must bring its own quotes. This lets a test
// also send a content of another type, such as the number 42.
std::string content_event(const std::string& content_json) {
  return sse_event(R"({"choices":[{"delta":{"content":)" + content_json + R"(},"index":0}]})");
}

// Answers one request with the head, then each piece as its own chunk
// (pausing so they arrive separately), then the last chunk.
ScriptedPeer::Handler stream(std::vector<std::string> events, bool finish = true) {
  // The handler owns the events, because it runs after stream() has returned.
  return [events = std::move(events), finish](PeerConnection& c) {
    c.read_request();
    c.send(kStreamHead);
    for (const std::string& event : events) {
      c.send(chunk(event));
      c.pause_ms(20);
    }
    if (finish) c.send("0\r\n\r\n");
  };
}

struct TranslateRun {
  TranslationResult result;
  std::vector<std::string> deltas;
};

// The quotes inside the last prompt make the body comparison cover JSON escaping as well. The
// token limit of 160 reappears in that body, while the draft flag has no field of its own there.
TranslationRequest three_messages() {
  TranslationRequest request;
  request.messages = {{"user", "a"}, {"assistant", "b"}, {"user", "prompt \"q\""}};
  request.max_tokens = 160;
  request.draft = true;
  return request;
}

TranslateRun translate_on(HttpLlamaTranslator& translator, int port, const TranslationRequest& request,
                 std::function<bool()> cancelled = {}) {
  // The endpoint must be in place before translate is called, as it decides where the request goes
  // and which key it carries.
  translator.supervisor.use_endpoint(ServerEndpoint::tcp(port, "k3y"));
  TranslateRun run;
  run.result = translator.translate(
      request, [&run](const std::string& d) { run.deltas.push_back(d); }, cancelled);
  return run;
}

// Expects a request with the blank line that ends its headers; the 4 steps over that separator.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(HttpLlamaTranslator, StreamsDeltasAndSendsTheChatRequest) {
  ScriptedPeer peer(stream({
      sse_event(R"({"choices":[{"delta":{"role":"assistant","content":null},"index":0}]})"),
      content_event(R"(" Wiki")"),
      content_event("42"),  // not a string: treated as empty
      content_event(R"("pedia ")"),
      sse_event(R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}]})"),
      sse_event("[DONE]"),
  }));
  HttpLlamaTranslator translator;
  const TranslateRun run = translate_on(translator, peer.port(), three_messages());

  ASSERT_TRUE(run.result.ok) << run.result.error;
  EXPECT_FALSE(run.result.cancelled);
  // The role event with null content, the numeric content and the finish event hand out nothing,
  // so two deltas remain, with their outer spaces kept.
  EXPECT_EQ(run.deltas, (std::vector<std::string>{" Wiki", "pedia "}));
  // The joined deltas are " Wikipedia " and the result is trimmed, which is why the text differs
  // from what the callback saw.
  EXPECT_EQ(run.result.text, "Wikipedia");
  EXPECT_GT(run.result.first_token_ms, 0.0);
  EXPECT_TRUE(run.result.error.empty());

  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(requests[0].rfind("POST /v1/chat/completions HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer k3y\r\n"), std::string::npos);  // the server's key
  // Compared byte for byte with the keys in alphabetical order, so a field added to the request
  // must be added here at its sorted place.
  EXPECT_EQ(body_of(requests[0]),
            R"({"cache_prompt":true,"max_tokens":160,"messages":[{"content":"a","role":"user"},)"
            R"({"content":"b","role":"assistant"},{"content":"prompt \"q\"","role":"user"}],)"
            R"("model":"hy-mt2","stream":true,"temperature":0})");
}

TEST(HttpLlamaTranslator, FailuresBecomeStatusErrors) {
  // The error must match the whole message, and the deltas are what the callback received before
  // the failure.
  struct Case {
    const char* name;
    ScriptedPeer::Handler handler;
    std::string error;
    std::vector<std::string> deltas;
  };
  std::vector<Case> cases;
  cases.push_back({"404 with a JSON body",
                   [](PeerConnection& c) {
                     c.read_request();
                     c.send(testing::http_response(404, R"({"error":{"code":404,"message":"nope"}})",
                                                   "Content-Type: application/json\r\n"));
                   },
                   "status=404",
                   {}});
  // llama-server ends a failed generation with an error payload and no
  // "[DONE]"; the partial text must not pass for a translation.
  cases.push_back({"error payload mid-stream",
                   stream({content_event(R"("Hel")"),
                           sse_event(R"({"error":{"code":500,"message":"Invalid UTF-8","type":"server_error"}})")}),
                   "status=500 (stream_error: Invalid UTF-8)",
                   {"Hel"}});
  // Whatever the server sends after its error is not translation either.
  cases.push_back({"content after an error payload",
                   stream({content_event(R"("Hel")"),
                           sse_event(R"({"error":{"code":500,"message":"Invalid UTF-8","type":"server_error"}})"),
                           content_event(R"("lo")"),
                           sse_event(R"({"choices":[{"delta":{},"finish_reason":"stop","index":0}]})")}),
                   "status=500 (stream_error: Invalid UTF-8)",
                   {"Hel"}});
  // With no code in the payload, the status stays that of the response head, 200, and the plain
  // string itself serves as the message.
  cases.push_back({"error payload without a code",
                   stream({sse_event(R"({"error":"boom"})")}), "status=200 (stream_error: boom)", {}});
  for (Case& c : cases) {
    // The handler is moved out, so each case can run only once; its name, error and deltas are
    // still needed below.
    ScriptedPeer peer(std::move(c.handler));
    HttpLlamaTranslator translator;
    const TranslateRun run = translate_on(translator, peer.port(), three_messages());
    EXPECT_FALSE(run.result.ok) << c.name;
    EXPECT_FALSE(run.result.cancelled) << c.name;
    EXPECT_EQ(run.result.error, c.error) << c.name;
    EXPECT_TRUE(run.result.text.empty()) << c.name;
    EXPECT_EQ(run.deltas, c.deltas) << c.name;
  }

  // Nobody listens on the picked port, so no HTTP status ever arrives and -1 stands in its place.
  HttpLlamaTranslator translator;
  const TranslateRun run = translate_on(translator, pick_free_loopback_port(), three_messages());
  EXPECT_FALSE(run.result.ok);
  EXPECT_EQ(run.result.error, "status=-1 (connect_failed)");
  EXPECT_FALSE(translator.is_ready());
}

TEST(HttpLlamaTranslator, CancelPredicateStopsTheStream) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_request();
    c.send(kStreamHead);
    // Two events in one piece: the cancel must also hold back the second.
    c.send(chunk(content_event(R"("one")") + content_event(R"("two")")));
    c.pause_ms(300);
    c.send(chunk(content_event(R"("two")")));
    c.pause_ms(300);
    c.send(chunk(content_event(R"("three")")) + "0\r\n\r\n");
  });
  HttpLlamaTranslator translator;
  // Atomic, so the flag holds whichever threads the callback and the predicate are called from.
  std::atomic<bool> stop{false};
  translator.supervisor.use_endpoint(ServerEndpoint::tcp(peer.port()));
  TranslateRun run;
  run.result = translator.translate(
      three_messages(),
      [&](const std::string& d) {
        run.deltas.push_back(d);
        // Set while "one" is being handed out, so the predicate has to be asked again before "two"
        // from the same chunk is delivered.
        stop = true;
      },
      [&] { return stop.load(); });
  // A stop through the predicate is neither success nor failure: cancelled is set, ok is not, and
  // the error stays empty.
  EXPECT_TRUE(run.result.cancelled);
  EXPECT_FALSE(run.result.ok);
  EXPECT_TRUE(run.result.error.empty());
  EXPECT_TRUE(run.result.text.empty());
  EXPECT_EQ(run.deltas, (std::vector<std::string>{"one"}));
}

// A server that takes the request and then neither answers it nor its
// health probe is hung: the request is given up after one probe interval
// and a probe time-out, not after the 60 s receive time-out.
TEST(HttpLlamaTranslator, HungServerIsGivenUpAfterOneUnansweredHealthProbe) {
  // One connection at a time: the health probe waits behind the request.
  ScriptedPeer peer([](PeerConnection& c) {
    // The request is read in full, so connecting and sending succeed and only the answer is
    // missing.
    c.read_request();
    c.wait_for_client_close();
  });
  HttpLlamaTranslator translator;
  const auto began = Clock::now();
  const TranslateRun run = translate_on(translator, peer.port(), three_messages());
  const auto took = Clock::now() - began;
  EXPECT_FALSE(run.result.ok);
  EXPECT_EQ(run.result.error, "status=-6 (server_unresponsive)");
  // The lower bound shows that a whole interval of silence passed before the request was dropped;
  // the upper one leaves room for the probe's own time-out.
  EXPECT_GE(took, std::chrono::milliseconds(HttpLlamaTranslator::kSilenceProbeEveryMs));
  EXPECT_LT(took, 15s);
}

// Stopping the server closes the stream early, which on the wire looks like
// an ordinary end; the partial text must not be returned as a translation.
TEST(HttpLlamaTranslator, StreamEndedByCancelIsNotATranslation) {
  ScriptedPeer peer(stream({content_event(R"("par")"), content_event(R"("tial")")}));
  HttpLlamaTranslator translator;
  translator.supervisor.use_endpoint(ServerEndpoint::tcp(peer.port()));
  std::vector<std::string> deltas;
  const TranslationResult result = translator.translate(
      three_messages(),
      [&](const std::string& d) {
        deltas.push_back(d);
        // Called from inside the delta callback, so cancel() must not wait for the translate call
        // that is running it. The size check keeps a second delta from cancelling again.
        if (deltas.size() == 1) translator.cancel();
      },
      {});
  EXPECT_FALSE(result.ok);
  // The cancelled flag belongs to the predicate alone; a stop through cancel() is reported as an
  // error instead, with the status 200 that had already arrived.
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.error, "status=200 (server_stopped)");
  EXPECT_TRUE(result.text.empty());
}

// Against the real llama-server with the tiny random chat model.
class RealLlamaServer : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here keeps the test body from running, so the tests below can
  // rely on a started server.
  void SetUp() override {
    // The directory macros must be string literals, since they are joined to the path at compile
    // time.
    spec_.binary_path = TALLOWIN_DEPS_DIR "/bin/llama-server";
    spec_.model_path = TALLOWIN_FIXTURES_DIR "/llm/tiny-chat.gguf";
    if (!std::filesystem::exists(spec_.binary_path) || !std::filesystem::exists(spec_.model_path)) {
      GTEST_SKIP() << "llama-server or the tiny chat model is not built";
    }
    spec_.threads = 2;
    // Leaves room for the longest request below, 3500 tokens, together with its prompt.
    spec_.ctx_size = 4096;
    translator_ = std::make_shared<HttpLlamaTranslator>();
    std::string error;
    ASSERT_TRUE(translator_->supervisor.start(spec_, &error, 45000)) << error;
  }

  static TranslationRequest request(int max_tokens) {
    TranslationRequest r;
    r.messages = {{"user", "Translate the following text into French:\n\nhello"}};
    r.max_tokens = max_tokens;
    return r;
  }

  LlamaServerSpec spec_;
  std::shared_ptr<HttpLlamaTranslator> translator_;
};

TEST_F(RealLlamaServer, StreamsATranslation) {
  EXPECT_TRUE(translator_->is_ready());
  std::string joined;
  int delta_count = 0;
  const TranslationResult result = translator_->translate(
      request(24),
      [&](const std::string& d) {
        joined += d;
        ++delta_count;
      },
      {});
  ASSERT_TRUE(result.ok) << result.error;
  // More than one delta shows that the text was streamed and not delivered in one lump.
  EXPECT_GT(delta_count, 1);
  EXPECT_GT(result.first_token_ms, 0.0);
  // The model's weights are random, so no wording can be expected; the text is checked against the
  // deltas instead.
  EXPECT_EQ(result.text, trim_whitespace(joined));
  EXPECT_FALSE(result.text.empty());
}

TEST_F(RealLlamaServer, CancelPredicateMidStream) {
  int deltas = 0;
  const TranslationResult result =
      translator_->translate(request(2000), [&](const std::string&) { ++deltas; },
                             [&] { return deltas >= 3; });
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.error.empty());
  // Exactly 3, because the predicate turns true within the third delta and must be asked before a
  // fourth is handed out. The limit of 2000 tokens keeps the generation from ending by itself
  // first.
  EXPECT_EQ(deltas, 3);
  // The server is still there for the next request.
  EXPECT_TRUE(translator_->translate(request(4), {}, {}).ok);
}

TEST_F(RealLlamaServer, CancelFromAnotherThreadEndsTheRequestPromptly) {
  std::atomic<int> deltas{0};
  // Lets the watcher leave its wait when translate returns without having given a delta.
  std::atomic<bool> returned{false};
  // Needs no lock: the watcher writes it, and it is read only after the join.
  Clock::time_point cancelled_at{};
  std::thread watcher([&] {
    testing::wait_until("the first delta", [&] { return deltas.load() > 0 || returned; });
    // Taken before the call, so the time that stopping the server takes counts towards the 5
    // seconds.
    cancelled_at = Clock::now();
    translator_->cancel();
  });
  const TranslationResult result =
      translator_->translate(request(3500), [&](const std::string&) { ++deltas; }, {});
  // Taken before the join, so waiting for the watcher is not counted.
  const auto returned_at = Clock::now();
  returned = true;
  watcher.join();

  EXPECT_LT(deltas.load(), 3000) << "the generation was cut short";
  EXPECT_FALSE(result.ok) << "a cut-off stream is not a translation";
  EXPECT_FALSE(result.error.empty());
  EXPECT_LT(returned_at - cancelled_at, 5s);
  // Unlike the predicate, cancel() takes the server down, so the translator is no longer ready and
  // the next request cannot connect.
  EXPECT_FALSE(translator_->is_ready());
  const TranslationResult after = translator_->translate(request(4), {}, {});
  EXPECT_EQ(after.error, "status=-1 (connect_failed)");
  translator_->shutdown();  // repeated stops are harmless
}

}  // namespace
}  // namespace captions
