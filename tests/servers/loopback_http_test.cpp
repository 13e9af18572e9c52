/*
 * Runs the loopback HTTP client against scripted peers whose handlers send exact bytes, pause,
 * stay silent or reset the connection, and checks what the caller gets back. Whole-response calls
 * return a status, body and error word together; event-stream calls return a code, fill an error
 * word and hand payloads to a callback as they arrive. Peers also record the requests they read,
 * so the request tests compare those texts byte for byte after the calls. Pauses, timeouts and
 * check intervals are set far enough apart that a wrong reason for ending shows as a wrong code or
 * a broken time bound.
 */
#include "servers/loopback_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "support/fd_census.h"
#include "support/process_tools.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace captions {
namespace {

using testing::chunked;
using testing::PeerConnection;
using testing::ScriptedPeer;
using testing::sse_event;

// A peer that reads the request, sends the given pieces (pausing between
// them so they tend to arrive in separate receives) and closes.
ScriptedPeer::Handler send_pieces(std::vector<std::string> pieces, int pause_ms = 30) {
  // The pieces are moved into the handler but only read there, because one peer may serve several
  // connections: the WholeResponse test makes a GET and then a POST against the same handler. The
  // pause also follows the last piece, so the close comes a little after the final bytes. With no
  // pieces the peer reads the request and closes without answering.
  return [pieces = std::move(pieces), pause_ms](PeerConnection& c) {
    c.read_request();
    for (const std::string& piece : pieces) {
      c.send(piece);
      c.pause_ms(pause_ms);
    }
  };
}

// No key is given, so requests to this endpoint carry no Authorization line; the exact request
// texts below rely on that.
ServerEndpoint tcp(int port) { return ServerEndpoint::tcp(port); }

// A port nothing listens on (picked, then left closed).
int closed_port() { return pick_free_loopback_port(); }

// What one event-stream call produced. The payloads are kept apart from the code because a stream
// can fail after some of its events were delivered.
struct SseRun {
  int code = 0;
  std::string error;
  std::vector<std::string> payloads;
};

// The path and the two-byte body are fixed here, and the request text tests spell them out,
// including "Content-Length: 2". An empty cancel predicate means the request is not cancelled.
SseRun run_sse(const ServerEndpoint& endpoint, int timeout_ms = 5000, std::function<bool()> cancelled = {}) {
  SseRun run;
  // The callback holds a reference to the local run, which works because payloads are delivered
  // while the call blocks, before run is returned.
  run.code = http_post_sse_loopback(
      endpoint, "/v1/chat/completions", "{}", [&run](const std::string& p) { run.payloads.push_back(p); },
      &run.error, timeout_ms, std::move(cancelled));
  return run;
}

TEST(LoopbackPorts, PickedPortIsBindableAndPortChecksFollowListeners) {
  const int port = pick_free_loopback_port();
  ASSERT_GE(port, 1);
  ASSERT_LE(port, 65535);
  // This must come before the bind below: it shows that picking a port does not leave a listener
  // behind.
  EXPECT_FALSE(is_loopback_port_open(port, 500));  // nothing listens yet

  UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The port counts as open only from here on: a bound socket that does not listen refuses
  // connections. No accept is needed, since the kernel completes the handshake for the backlog.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  EXPECT_TRUE(is_loopback_port_open(port, 500));

  // Cut to 16 bits, 65536 would become port 0, so values beyond the range have to be turned down
  // before they are put into an address.
  for (int bad : {0, -1, 65536, 70000}) EXPECT_FALSE(is_loopback_port_open(bad, 500)) << bad;
}

TEST(LoopbackHttp, RequestTextsAreExact) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_request();
    c.send(testing::http_response(200, "ok"));
  });
  ASSERT_GT(peer.port(), 0);
  const std::string port = std::to_string(peer.port());

  EXPECT_EQ(http_get_loopback(tcp(peer.port()), "/health", 5000).status, 200);
  EXPECT_EQ(http_post_json_loopback(tcp(peer.port()), "/v1/x?a=b c", "{\"k\":1}", 5000).status, 200);
  EXPECT_EQ(run_sse(tcp(peer.port())).code, 200);

  // The three calls ran one after the other, so the recorded requests stand in call order and can
  // be checked by index.
  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n");
  // The target goes out as given, with the space in "a=b c" not escaped. The body {"k":1} is seven
  // bytes, hence the Content-Length.
  EXPECT_EQ(requests[1], "POST /v1/x?a=b c HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
                             "Connection: close\r\n\r\n{\"k\":1}");
  EXPECT_EQ(requests[2], "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\n"
                             "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
}

// On a Unix-domain socket the same requests go out with "Host: localhost";
// with a key every one carries it.
TEST(LoopbackHttp, SocketAndKeyRequestTexts) {
  testing::TempDir dir;
  const std::string path = dir.file("server.sock");
  ScriptedPeer peer(
      [](PeerConnection& c) {
        c.read_request();
        c.send(testing::http_response(200, "ok"));
      },
      path);
  ASSERT_TRUE(peer.listening());
  const ServerEndpoint on_socket = ServerEndpoint::local_socket(path, "k3y");

  const HttpResponse get = http_get_loopback(on_socket, "/health", 5000);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "ok");
  EXPECT_EQ(http_post_json_loopback(on_socket, "/v1/x", "{}", 5000).status, 200);
  EXPECT_EQ(run_sse(on_socket).code, 200);
  // Dropping the key must keep the socket path: this request reaches the same peer, and its text,
  // requests[3], lacks only the Authorization line.
  EXPECT_EQ(http_get_loopback(on_socket.without_key(), "/health", 5000).status, 200);

  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string head = "Host: localhost\r\nAuthorization: Bearer k3y\r\n";
  EXPECT_EQ(requests[0], "GET /health HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n");
  EXPECT_EQ(requests[1], "POST /v1/x HTTP/1.1\r\n" + head +
                             "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(requests[2], "POST /v1/chat/completions HTTP/1.1\r\n" + head +
                             "Content-Type: application/json\r\nAccept: text/event-stream\r\n"
                             "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(requests[3], "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");

  // A key on TCP goes after the Host line too.
  ScriptedPeer tcp_peer([](PeerConnection& c) {
    c.read_request();
    c.send(testing::http_response(200, "ok"));
  });
  EXPECT_EQ(http_get_loopback(ServerEndpoint::tcp(tcp_peer.port(), "k"), "/", 5000).status, 200);
  EXPECT_EQ(tcp_peer.requests().at(0), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tcp_peer.port()) +
                                           "\r\nAuthorization: Bearer k\r\nConnection: close\r\n\r\n");

  // No socket there, or a path longer than a socket path may be.
  for (const std::string& missing : {dir.file("none.sock"), "/" + std::string(200, 'x') + ".sock"}) {
    const HttpResponse refused = http_get_loopback(ServerEndpoint::local_socket(missing), "/health", 500);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.error, "connect_failed");
    std::string error;
    // The payload callback and the cancel predicate are both empty here; the call must get as far
    // as the failed connect without needing either.
    EXPECT_EQ(http_post_sse_loopback(ServerEndpoint::local_socket(missing), "/", "{}", {}, &error, 500, {}),
              kSseConnectFailed);
    EXPECT_EQ(error, "connect_failed");
  }
}

// One scripted answer and the HttpResponse it must become. Status 0 goes with an error word, while
// -1 marks an answer that arrived but whose status line holds no number.
struct WholeCase {
  const char* name;
  std::vector<std::string> pieces;  // what the peer sends before closing
  int status;
  std::string body;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WholeCase. Without it a failure would print the raw parameter instead of the case name.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeResponse : public ::testing::TestWithParam<WholeCase> {};

// Each case runs as a GET and as a POST on two connections to the same peer, so both calls are
// held to the same parsing of the answer.
TEST_P(WholeResponse, ParsesWhatThePeerSent) {
  const WholeCase& c = GetParam();
  ScriptedPeer peer(send_pieces(c.pieces, 10));
  const HttpResponse get = http_get_loopback(tcp(peer.port()), "/", 5000);
  EXPECT_EQ(get.status, c.status);
  EXPECT_EQ(get.body, c.body);
  EXPECT_EQ(get.error, c.error);
  const HttpResponse post = http_post_json_loopback(tcp(peer.port()), "/", "{}", 5000);
  EXPECT_EQ(post.status, c.status);
  EXPECT_EQ(post.body, c.body);
  EXPECT_EQ(post.error, c.error);
}

// Two chunks, "Wiki" and "pedia", then the last chunk. The first size line takes 9 bytes, so the
// case that splits at 12 cuts after "Wik", inside the chunk's data, and the parser has to join the
// two parts.
const std::string kWikiChunks = "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";

// These cases fix how lenient the parser is. Content-Length is ignored, so "abcdef" arrives whole
// despite a length of 2. "503x" gives 503 from its leading digits. The value "Chunked" is matched
// in either case, but without a space after the colon the body stays raw, chunk sizes included. A
// chunk announcing 9 bytes that ends after "ped" keeps those three, and a size of "zz" ends the
// body with what came before. Only a close before the blank line after the headers is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeResponse,
    ::testing::Values(
        WholeCase{"plain_body_until_close",
                  {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nhello ", "world"},
                  200,
                  "hello world",
                  ""},
        WholeCase{"content_length_not_consulted",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef"},
                  200,
                  "abcdef",
                  ""},
        WholeCase{"status_without_reason", {"HTTP/1.1 204\r\nX-Other: 1\r\n\r\n"}, 204, "", ""},
        WholeCase{"status_not_a_number", {"HTTP/1.1 abc OK\r\n\r\nbody"}, -1, "body", ""},
        WholeCase{"status_with_trailing_letters", {"HTTP/1.1 503x Busy\r\n\r\n"}, 503, "", ""},
        WholeCase{"no_space_in_status_line", {"HTTP/1.1\r\n\r\nb"}, -1, "b", ""},
        WholeCase{"chunked_with_extension",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", kWikiChunks.substr(0, 12),
                   kWikiChunks.substr(12)},
                  200,
                  "Wikipedia",
                  ""},
        WholeCase{"chunked_header_case_folded",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n" + kWikiChunks},
                  200,
                  "Wikipedia",
                  ""},
        WholeCase{"chunked_without_space_is_raw",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n" + kWikiChunks},
                  200,
                  kWikiChunks,
                  ""},
        WholeCase{"chunked_truncated_data_kept",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n9\r\nped"},
                  200,
                  "Wikiped",
                  ""},
        WholeCase{"chunked_bad_size_stops",
                  {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\nzz\r\nmore\r\n"},
                  200,
                  "Wiki",
                  ""},
        WholeCase{"closed_before_header_end", {"HTTP/1.1 200 OK\r\nX: y\r\n"}, 0, "", "incomplete_response"},
        WholeCase{"closed_without_a_byte", {}, 0, "", "incomplete_response"}),
    [](const ::testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

TEST(LoopbackHttp, TransportFailuresGiveTheirWords) {
  // Counted before the first peer exists, so that the comparison at the end, after the inner block
  // has destroyed the peers, sees no descriptors of theirs.
  const int before = testing::open_fd_count();

  const HttpResponse refused = http_get_loopback(tcp(closed_port()), "/health", 500);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.error, "connect_failed");

  {
    ScriptedPeer silent([](PeerConnection& c) {
      c.read_request();
      c.wait_for_client_close();
    });
    const HttpResponse timed_out = http_get_loopback(tcp(silent.port()), "/health", 300);
    EXPECT_EQ(timed_out.status, 0);
    EXPECT_EQ(timed_out.error, "recv_timeout");
    EXPECT_TRUE(timed_out.body.empty());

    // Bytes already received are discarded when the connection is reset.
    ScriptedPeer resetting([](PeerConnection& c) {
      c.read_request();
      c.send("HTTP/1.1 200 OK\r\n\r\npartial");
      // Gives the client time to receive the partial answer before the reset. Otherwise the test
      // would not show that bytes already read are dropped from the result.
      c.pause_ms(50);
      c.abort();
    });
    const HttpResponse reset = http_get_loopback(tcp(resetting.port()), "/", 5000);
    EXPECT_EQ(reset.status, 0);
    EXPECT_EQ(reset.error, "recv_error");
    EXPECT_TRUE(reset.body.empty());
  }  // peers closed: only the client's sockets could be left

  EXPECT_EQ(testing::open_fd_count(), before);
}

// A whole-response POST with a silence check asks about a silent peer
// every every_ms: one given up ends the request at once, also while it
// takes no more of a long body (a stopped server reads nothing); one that
// is still there keeps the whole receive timeout for each silence.
TEST(LoopbackHttp, SilenceCheckOfAWholeResponseGivesUpOnlyAPeerThatIsGone) {
  using Clock = std::chrono::steady_clock;
  const auto reads_then_waits = [](PeerConnection& c) {
    c.read_request();
    c.wait_for_client_close();
  };
  // 32 MiB. With a peer that does not read, the client gets stuck sending, so this case covers the
  // silence check during the send and not only while waiting for the answer.
  const std::size_t long_body = 32 << 20;  // far more than the socket buffers hold
  struct Case {
    const char* name;
    ScriptedPeer::Handler handler;
    std::size_t body_bytes;  // 0: "{}"
    int timeout_ms;
    int calls_until_gone;  // 0: always there
    int status;
    std::string answer;
    std::string error;
  } cases[] = {
      {"gone", reads_then_waits, 0, 20000, 3, 0, "", "server_unresponsive"},
      {"gone while the body is sent", [](PeerConnection& c) { c.pause_ms(30000); }, long_body, 20000, 2, 0, "",
       "server_unresponsive"},
      {"there, answers later",
       [](PeerConnection& c) {
         c.read_request();
         c.pause_ms(700);
         c.send("HTTP/1.1 200 OK\r\n\r\ndone");
       },
       0, 20000, 0, 200, "done", ""},
      {"there, silent too long", reads_then_waits, 0, 600, 0, 0, "", "recv_timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.handler);
    std::atomic<int> calls{0};
    SseSilenceCheck check;
    check.every_ms = 100;
    // The count is raised before it is compared, so with 3 the first two checks say alive and the
    // third says gone. With 0 the comparison never matches, as the first value is already 1, and
    // the peer stays alive.
    check.peer_alive = [&] { return ++calls != c.calls_until_gone; };
    const auto began = Clock::now();
    const std::string body = c.body_bytes > 0 ? std::string(c.body_bytes, 'x') : "{}";
    const HttpResponse response = http_post_json_loopback(tcp(peer.port()), "/", body, c.timeout_ms, check);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.answer);
    EXPECT_EQ(response.error, c.error);
    if (c.calls_until_gone > 0) {
      // An exact count: the first "gone" must end the request, with no further question asked.
      EXPECT_EQ(calls.load(), c.calls_until_gone);
      // Three checks 100 ms apart take about 0.3 s, while the receive timeout is 20 s. The 10 s
      // bound tells the two apart even on a slow machine.
      EXPECT_LT(Clock::now() - began, std::chrono::seconds(10)) << "waited for the receive timeout";
    } else {
      // About 600 to 700 ms of silence leaves room for some five or six checks; asking for two
      // allows for slow scheduling and still proves that the check repeats.
      EXPECT_GE(calls.load(), 2);
    }
  }
}

TEST(LoopbackHttp, ClientClosesItsSocketAfterEachRequest) {
  // Atomic because the peer's handler raises it while the test runs on its own thread.
  std::atomic<int> closed{0};
  ScriptedPeer peer([&closed](PeerConnection& c) {
    c.read_request();
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked({sse_event("{}")}));
    // The client stops at the last chunk, so only its own close ends this.
    if (c.wait_for_client_close(10000)) ++closed;
  });
  EXPECT_EQ(run_sse(tcp(peer.port())).code, 200);
  // The handler may still be waiting for the close when run_sse returns, so the peer is stopped
  // before the count is read.
  peer.stop();
  EXPECT_EQ(closed.load(), 1);
}

// --- event streams ---------------------------------------------------------

const std::string kSseHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";

TEST(LoopbackSse, DeliversOnlyDataPayloadsRawOrChunked) {
  // Only the first and the fourth line give payloads. Spaces after "data:" and a trailing CR are
  // stripped, data lines left empty are skipped, "[DONE]" is not handed on, and a last line
  // without a line feed is dropped as unfinished.
  const std::string events =
      "data: {\"a\":1}\n\n"
      ": keep-alive comment\n"
      "event: ping\n"
      "data:    {\"b\":2}\r\n\r\n"
      "data:\n"
      "data:    \n"
      "data: [DONE]\n\n"
      "data: last line without LF";
  const std::vector<std::string> expected = {"{\"a\":1}", "{\"b\":2}"};

  // kSseHead stops before the blank line, so each user adds either that "\r\n" or a
  // Transfer-Encoding line first. Unchunked, the close of the connection is the normal end of the
  // stream.
  ScriptedPeer raw(send_pieces({kSseHead + "\r\n" + events}));
  SseRun r = run_sse(tcp(raw.port()));
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.payloads, expected);

  // Chunk boundaries fall inside lines; chunk sizes carry extensions.
  const std::string framed = "7;x=y\r\n" + events.substr(0, 7) + "\r\n" + "20\r\n" + events.substr(7, 32) +
                             "\r\n" + chunked({events.substr(39)});
  // The first chunk is the 7 bytes "data: {". The second has size 20 in hex, 32 bytes, and ends
  // after "eve" of "event: ping". The parser must therefore undo the chunking before it looks for
  // lines.
  ScriptedPeer chunked_peer(send_pieces({kSseHead + "Transfer-Encoding: Chunked\r\n\r\n", framed}));
  r = run_sse(tcp(chunked_peer.port()));
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.payloads, expected);
}

TEST(LoopbackSse, LinesSplitAcrossReceivesArriveWholeAndInOrder) {
  const std::string body = chunked({"data: {\"n\":1}\n\nda", "ta: {\"n\"", ":2}\n", "\ndata: {\"n\":3}\n\n"});
  std::vector<std::string> pieces = {kSseHead + "Transfer-Encoding: chunked\r\n\r"};
  // The head above ends in "\r\n\r", and the first piece brings the missing "\n", so even the end
  // of the headers is split between sends. Cuts every 5 bytes then fall in chunk sizes, in chunk
  // ends and inside payloads.
  for (size_t i = 0; i < body.size(); i += 5) pieces.push_back((i == 0 ? "\n" : "") + body.substr(i, 5));
  ScriptedPeer peer(send_pieces(pieces, 5));
  const SseRun r = run_sse(tcp(peer.port()));
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.payloads, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}));
}

TEST(LoopbackSse, ChunkedStreamEndsAtLastChunkWithoutWaitingForClose) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_request();
    c.send(kSseHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked({sse_event("x")}) + "trailing junk");
    c.wait_for_client_close();
  });
  // The peer closes only after the client does, so a client that waited for the close would run
  // into the 20 s timeout and not return 200. The bytes after the last chunk must not show up as a
  // payload.
  const SseRun r = run_sse(tcp(peer.port()), 20000);
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.payloads, std::vector<std::string>{"x"});
}

TEST(LoopbackSse, ChunkedStreamCutOffBeforeItsLastChunkIsIncomplete) {
  // A server that dies mid-answer closes the connection without the
  // terminating chunk: the partial answer must not pass for a whole one.
  std::string body = chunked({sse_event("{\"n\":1}"), "data: {\"n\":2"});
  body.resize(body.size() - 5);  // drop "0\r\n\r\n"
  ScriptedPeer peer(send_pieces({kSseHead + "Transfer-Encoding: chunked\r\n\r\n" + body}));
  const SseRun r = run_sse(tcp(peer.port()));
  EXPECT_EQ(r.code, kSseIncompleteResponse);
  EXPECT_EQ(r.error, "incomplete_response");
  // The second event's bytes did arrive, but its line has no line feed yet, so it is not
  // delivered. The first one was handed over before the cut and stays.
  EXPECT_EQ(r.payloads, std::vector<std::string>{"{\"n\":1}"});
}

TEST(LoopbackSse, ErrorStatusReturnsCodeWithoutPayloads) {
  ScriptedPeer peer(send_pieces({testing::http_response(500, "{\"error\":{\"message\":\"boom\"}}")}));
  const SseRun r = run_sse(tcp(peer.port()));
  EXPECT_EQ(r.code, 500);
  EXPECT_TRUE(r.payloads.empty());
  // An HTTP error status is an answer, not a transport failure, so the error word stays empty and
  // the code alone tells the caller.
  EXPECT_TRUE(r.error.empty());
}

TEST(LoopbackSse, FailureCodesAndWords) {
  const int before = testing::open_fd_count();
  SseRun r = run_sse(tcp(closed_port()));
  // The plain numbers here and below pin the values behind the named codes, so renumbering a
  // constant fails this test.
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.error, "connect_failed");

  {
    ScriptedPeer unparsable(send_pieces({"HTTP/1.1 OK\r\n\r\ndata: x\n"}));
    r = run_sse(tcp(unparsable.port()));
    // The same code as a failed connect: "OK" stands where the status number belongs. Only the
    // empty error word tells the two apart.
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.error, "");

    ScriptedPeer early_close(send_pieces({"HTTP/1.1 200 OK\r\nContent-Type: text/ev"}));
    r = run_sse(tcp(early_close.port()));
    EXPECT_EQ(r.code, -3);
    EXPECT_EQ(r.error, "incomplete_response");

    // A peer that goes silent mid-stream: what was delivered stays delivered.
    ScriptedPeer stalls([](PeerConnection& c) {
      c.read_request();
      c.send(kSseHead + "\r\n" + sse_event("first"));
      c.wait_for_client_close();
    });
    r = run_sse(tcp(stalls.port()), 300);
    EXPECT_EQ(r.code, -4);
    EXPECT_EQ(r.error, "recv_timeout");
    EXPECT_EQ(r.payloads, std::vector<std::string>{"first"});

    ScriptedPeer resets([](PeerConnection& c) {
      c.read_request();
      c.send(kSseHead + "\r\n" + sse_event("first"));
      // Lets the client take in the first event before the reset; without the pause the event
      // could be lost and the payload check below would fail.
      c.pause_ms(50);
      c.abort();
    });
    r = run_sse(tcp(resets.port()));
    EXPECT_EQ(r.code, -5);
    EXPECT_EQ(r.error, "recv_error");
    EXPECT_EQ(r.payloads, std::vector<std::string>{"first"});

  }  // peers closed: only the client's sockets could be left
  EXPECT_EQ(testing::open_fd_count(), before);
}

TEST(LoopbackSse, CancelledBeforeConnectingTouchesNothing) {
  ScriptedPeer peer(send_pieces({kSseHead + "\r\n" + sse_event("x")}));
  const SseRun r = run_sse(tcp(peer.port()), 5000, [] { return true; });
  EXPECT_EQ(r.code, -100);
  EXPECT_TRUE(r.payloads.empty());
  EXPECT_TRUE(r.error.empty());
  // Stopped first, so that the connection count is final when it is read.
  peer.stop();
  EXPECT_EQ(peer.connection_count(), 0);
}

TEST(LoopbackSse, CancelMidStreamStopsDeliveryAtOnce) {
  // Both events arrive in one receive: the second must not be delivered once
  // the first payload's handler asked to cancel.
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_request();
    // One chunk holding all three events, so that they reach the client's line parser together.
    std::string all = chunked({"data: one\n\ndata: two\n\ndata: three\n\n"});
    all.resize(all.size() - 5);  // keep the stream open: no last chunk yet
    c.send(kSseHead + "Transfer-Encoding: chunked\r\n\r\n" + all);
    c.pause_ms(200);
    // Sent only after the cancel. A client that went on reading would deliver "four", see the last
    // chunk and return 200.
    c.send(chunked({sse_event("four")}));
    c.wait_for_client_close();
  });
  std::atomic<bool> cancel{false};
  std::vector<std::string> got;
  std::string error;
  const int code = http_post_sse_loopback(
      tcp(peer.port()), "/", "{}",
      [&](const std::string& p) {
        got.push_back(p);
        cancel = true;
      },
      &error, 20000, [&] { return cancel.load(); });
  EXPECT_EQ(code, -100);
  EXPECT_EQ(got, std::vector<std::string>{"one"});
  EXPECT_TRUE(error.empty());
}

TEST(LoopbackSse, CancelWhileWaitingEndsWithinOneReceiveTimeout) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.read_request();
    c.send(kSseHead + "\r\n" + sse_event("a"));
    c.wait_for_client_close();
  });
  std::atomic<bool> cancel{false};
  std::vector<std::string> got;
  const int code = http_post_sse_loopback(
      tcp(peer.port()), "/", "{}",
      [&](const std::string& p) {
        got.push_back(p);
        cancel = true;  // the peer then stays silent; the blocked receive times out
      },
      nullptr, 300, [&] { return cancel.load(); });
  // The cancel takes precedence over the receive timeout that woke the client: the result is -100,
  // not the -4 of a silent peer. The null error sink passed above is accepted.
  EXPECT_EQ(code, -100);
  EXPECT_EQ(got, std::vector<std::string>{"a"});
}

// A peer that sends the head and a first event, stays silent for
// `silence_ms` (-1: until the client gives up), then ends the stream.
ScriptedPeer::Handler first_then_silence(int silence_ms) {
  return [silence_ms](PeerConnection& c) {
    c.read_request();
    std::string head = kSseHead + "Transfer-Encoding: chunked\r\n\r\n" + chunked({sse_event("first")});
    // chunked() closes its output with "0\r\n\r\n". Cutting those five bytes keeps the stream
    // open, so the silence that follows falls in the middle of the answer.
    head.resize(head.size() - 5);  // no last chunk yet
    c.send(head);
    if (silence_ms < 0) {
      c.wait_for_client_close();
      return;
    }
    c.pause_ms(silence_ms);
    // This call's own last chunk is left in place and ends the stream properly.
    c.send(chunked({sse_event("second")}));
  };
}

// While a stream is silent the check asks about the peer every every_ms: a
// peer given up ends the request at once, one that is still there keeps the
// whole receive timeout, and the cancel predicate is looked at meanwhile.
TEST(LoopbackSse, SilenceCheckGivesUpOnlyAPeerThatIsGone) {
  using Clock = std::chrono::steady_clock;
  // One length of silence and how the request must end. Every case expects "first", as whatever
  // came before the silence stays delivered even when the request is given up.
  struct Case {
    const char* name;
    int silence_ms;
    int timeout_ms;
    int calls_until_gone;  // 0: always there
    int code;
    std::string error;
    std::vector<std::string> payloads;
  } cases[] = {
      {"gone", -1, 20000, 3, kSseAbandoned, "server_unresponsive", {"first"}},
      {"there, answers later", 700, 20000, 0, 200, "", {"first", "second"}},
      {"there, silent too long", -1, 600, 0, kSseRecvTimeout, "recv_timeout", {"first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(first_then_silence(c.silence_ms));
    std::atomic<int> calls{0};
    SseSilenceCheck check;
    check.every_ms = 100;
    check.peer_alive = [&] { return ++calls != c.calls_until_gone; };
    SseRun run;
    const auto began = Clock::now();
    // The cancel predicate is empty here, so only the silence check, the timeout or the end of the
    // stream can finish the request.
    run.code = http_post_sse_loopback(
        tcp(peer.port()), "/", "{}", [&run](const std::string& p) { run.payloads.push_back(p); }, &run.error,
        c.timeout_ms, {}, check);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.payloads, c.payloads);
    if (c.calls_until_gone > 0) {
      EXPECT_EQ(calls.load(), c.calls_until_gone);
      EXPECT_LT(Clock::now() - began, std::chrono::seconds(10)) << "waited for the receive timeout";
    } else {
      EXPECT_GE(calls.load(), 2);
    }
  }

  // A cancel during a long silence is seen without waiting for a check.
  ScriptedPeer peer(first_then_silence(-1));
  SseSilenceCheck rare;
  // Longer than the 5 s bound below, so a client that looked at the cancel predicate only when a
  // check is due would fail the test.
  rare.every_ms = 15000;
  rare.peer_alive = [] { return true; };
  const auto began = Clock::now();
  // The payload callback is empty although the peer does send a first event; the call has to get
  // past that event to reach the silence.
  const int code = http_post_sse_loopback(
      tcp(peer.port()), "/", "{}", {}, nullptr, 30000,
      [&] { return Clock::now() - began > std::chrono::milliseconds(300); }, rare);
  EXPECT_EQ(code, kSseCancelled);
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

}  // namespace
}  // namespace captions
