// Against the real llama-server with the tiny generated chat model.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "servers/llama_supervisor.h"
#include "servers/loopback_http.h"
#include "servers/server_log.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace captions {
namespace {

using namespace std::chrono_literals;

// Adjacent string literals are joined at compile time, so both macros must expand to quoted paths.
const std::string kServer = TALLOWIN_DEPS_DIR "/bin/llama-server";
const std::string kModel = TALLOWIN_FIXTURES_DIR "/llm/tiny-chat.gguf";

// Runs its cases only where the server binary and the model file are both present. A skip in SetUp
// keeps the test body from running, so a machine without them reports skipped cases instead of
// failures.
class RealLlamaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kServer))
      GTEST_SKIP() << "no llama-server at " << kServer << " (run scripts/setup.sh)";
    if (!std::filesystem::exists(kModel)) GTEST_SKIP() << "no " << kModel << " (run the fixtures target)";
  }

  // Returns a fresh spec each time, so a test can set a port, log or watchdog on its own copy
  // without touching the others.
  static LlamaServerSpec spec() {
    LlamaServerSpec s;
    s.binary_path = kServer;
    s.model_path = kModel;
    s.threads = 2;
    s.ctx_size = 512;
    return s;
  }
};

TEST_F(RealLlamaServer, StartsStreamsAChatCompletionAndStops) {
  // Counted before the supervisor exists, so the comparison after stop() shows any descriptor that
  // the start, the requests or the stop left open.
  const int fds_before = testing::open_fd_count();
  LlamaSupervisor supervisor;
  // A marker text: a successful start must leave the caller's string alone, which an empty string
  // could not show.
  std::string error = "untouched";
  ASSERT_TRUE(supervisor.start(spec(), &error, 60000)) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(supervisor.is_alive());
  // A copy, because the socket path is still needed after stop() to check that its folder is gone.
  const ServerEndpoint endpoint = supervisor.endpoint();
  ASSERT_TRUE(endpoint.uses_socket());

  const HttpResponse health = http_get_loopback(endpoint, "/health", 2000);
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"ok\""), std::string::npos) << health.body;

  const std::string body =
      R"({"cache_prompt":true,"max_tokens":24,"messages":[{"content":"Translate: good morning","role":"user"}],)"
      R"("model":"hy-mt2","stream":true,"temperature":0.0})";
  std::vector<std::string> payloads;
  std::string transport;
  const int code = http_post_sse_loopback(
      endpoint, "/v1/chat/completions", body, [&](const std::string& p) { payloads.push_back(p); }, &transport,
      60000, [] { return false; });
  EXPECT_EQ(code, 200) << transport;
  // Role first, then content deltas, then the finish reason; "[DONE]" dropped.
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_NE(payloads.front().find("\"role\":\"assistant\""), std::string::npos) << payloads.front();
  EXPECT_NE(payloads.back().find("\"finish_reason\":\"length\""), std::string::npos) << payloads.back();
  int content_deltas = 0;
  for (const std::string& p : payloads) {
    // Each payload must be one bare JSON object, with no "data:" prefix or line end left on it.
    EXPECT_EQ(p.front(), '{');
    EXPECT_EQ(p.back(), '}');
    // The comparison adds 1 for a match and 0 otherwise. The pattern ends with an opening quote,
    // so a chunk whose content is null is not counted.
    content_deltas += p.find("\"content\":\"") != std::string::npos;
  }
  // The request allows 24 tokens and the finish reason is "length", so generation ran to the limit
  // and each token arrived as its own delta.
  EXPECT_EQ(content_deltas, 24);

  // The same request, whole: the server answers with Content-Length.
  const HttpResponse whole = http_post_json_loopback(
      endpoint, "/v1/chat/completions",
      R"({"max_tokens":4,"messages":[{"content":"hi","role":"user"}],"temperature":0.0})", 60000);
  EXPECT_EQ(whole.status, 200);
  EXPECT_NE(whole.body.find("\"message\""), std::string::npos);

  // Cancelling mid-stream stops delivery at once.
  int delivered = 0;
  // The payload callback raises the counter that the cancel check reads. The check turns true at
  // the second payload, so a count of exactly 2 shows that no third one slipped through.
  const int cancelled = http_post_sse_loopback(
      endpoint, "/v1/chat/completions", body, [&](const std::string&) { ++delivered; }, nullptr, 60000,
      [&] { return delivered >= 2; });
  EXPECT_EQ(cancelled, -100);
  EXPECT_EQ(delivered, 2);

  // Taken before stop(), since afterwards the supervisor no longer reports the process it ended.
  const pid_t server = supervisor.pid();
  supervisor.stop();
  EXPECT_FALSE(testing::process_exists(server));
  // The socket sits in a folder of its own, and the folder has to go too, not just the socket.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(endpoint.socket_path).parent_path()));
  EXPECT_EQ(supervisor.last_exit_code.load(), -1);
  EXPECT_EQ(testing::open_fd_count(), fds_before);
  EXPECT_TRUE(testing::no_child_processes());
}

// The whole answer to a request written as is, on the server's socket.
std::string raw_exchange(const std::string& socket_path, const std::string& request) {
  // The descriptor is owned here, so the early returns below close it as well.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() writes no terminating zero. The address starts zeroed and the last byte is left out of
  // the copy, so the path stays terminated.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  // Ten seconds without data make recv fail, which ends the loop with whatever has arrived, so a
  // silent server cannot hang the test.
  const timeval timeout{10, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
  // could end the whole test program.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string answer;
  char piece[4096];
  // Reads until the server closes the connection, which is why the requests in this test ask for
  // "Connection: close".
  for (ssize_t got; (got = ::recv(fd.get(), piece, sizeof piece, 0)) > 0;) answer.append(piece, static_cast<size_t>(got));
  return answer;
}

// Only the engine, holding the key, may use the server; its web UI and
// slots are off, and so are metrics and "/props" writes whatever the
// engine's environment says; no web page of another origin may read its
// answers.
TEST_F(RealLlamaServer, ServesOnlyWithTheKeyAndWithoutExtras) {
  ::setenv("LLAMA_ARG_ENDPOINT_METRICS", "1", 1);
  ::setenv("LLAMA_ARG_ENDPOINT_PROPS", "1", 1);
  ::setenv("LLAMA_ARG_ENDPOINT_SLOTS", "1", 1);
  ::setenv("LLAMA_ARG_CORS_ORIGINS", "*", 1);
  LlamaSupervisor supervisor;
  std::string error;
  // The result is kept and asserted only after the variables are removed: a failed ASSERT returns
  // at once and would leave them set for later tests.
  const bool started = supervisor.start(spec(), &error, 60000);
  for (const char* name :
       {"LLAMA_ARG_ENDPOINT_METRICS", "LLAMA_ARG_ENDPOINT_PROPS", "LLAMA_ARG_ENDPOINT_SLOTS", "LLAMA_ARG_CORS_ORIGINS"}) {
    ::unsetenv(name);
  }
  ASSERT_TRUE(started) << error;
  const ServerEndpoint endpoint = supervisor.endpoint();
  ASSERT_TRUE(endpoint.uses_socket());
  // Carries its own line end, so it can be put among the headers whole or replaced by an empty
  // string.
  const std::string key = "Authorization: Bearer " + endpoint.api_key + "\r\n";
  const auto status_of = [&](const std::string& method, const std::string& path, const std::string& headers) {
    // The body "{}" is the two bytes that Content-Length announces, and it is sent for GET as well
    // as POST.
    const std::string answer = raw_exchange(endpoint.socket_path, method + " " + path +
                                                                      " HTTP/1.1\r\nHost: localhost\r\n" + headers +
                                                                      "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    // An empty answer stays empty here, since substr accepts npos as the length, and then fails
    // the status comparison.
    return answer.substr(0, answer.find("\r\n"));
  };
  // The first four rows go without the key: only /health may answer, the others must give 401. The
  // rest send the key, so a 501 or 404 there comes from the endpoint being off, not from a refused
  // key.
  struct Case {
    const char* method;
    const char* path;
    bool with_key;
    const char* status_line_start;
  } cases[] = {
      {"GET", "/health", false, "HTTP/1.1 200"},       {"GET", "/v1/models", false, "HTTP/1.1 401"},
      {"GET", "/props", false, "HTTP/1.1 401"},        {"POST", "/completion", false, "HTTP/1.1 401"},
      {"GET", "/v1/models", true, "HTTP/1.1 200"},     {"GET", "/slots", true, "HTTP/1.1 501"},
      {"GET", "/metrics", true, "HTTP/1.1 501"},       {"POST", "/props", true, "HTTP/1.1 501"},
      {"GET", "/", true, "HTTP/1.1 404"},
  };
  for (const Case& c : cases) {
    const std::string line = status_of(c.method, c.path, c.with_key ? key : "");
    EXPECT_EQ(line.rfind(c.status_line_start, 0), 0u) << c.method << " " << c.path << ": " << line;
  }

  // OPTIONS is the method a browser uses to ask ahead whether a page of another origin may send
  // its request, so both it and the plain GET are checked.
  for (const std::string method : {"GET", "OPTIONS"}) {
    const std::string answer = raw_exchange(
        endpoint.socket_path, method + " /v1/models HTTP/1.1\r\nHost: localhost\r\nOrigin: http://page.example\r\n" +
                                  key + "Connection: close\r\n\r\n");
    // The checks below look for headers that must be absent, and an empty answer would pass them
    // all.
    ASSERT_FALSE(answer.empty()) << method;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    EXPECT_EQ(head.find("Access-Control-Allow-Origin: http://page.example"), std::string::npos) << head;
    EXPECT_EQ(head.find("Access-Control-Allow-Origin: *"), std::string::npos) << head;
    EXPECT_EQ(head.find("Access-Control-Allow-Credentials: true"), std::string::npos) << head;
  }
  supervisor.stop();
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_F(RealLlamaServer, BusyFixedPortStartsNothing) {
  // Its handler does nothing; the peer is there only to hold a port until the end of the test.
  testing::ScriptedPeer squatter([](testing::PeerConnection&) {});
  LlamaServerSpec s = spec();
  s.port = squatter.port();
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(s, &error, 60000));
  EXPECT_EQ(error, "local port " + std::to_string(squatter.port()) + " is already in use");
  EXPECT_TRUE(testing::no_child_processes());
}

// Reported as an early exit; with a log asked for, the server's own words
// about the model are in it.
TEST_F(RealLlamaServer, MissingModelFileIsReportedAsAnEarlyExitAndExplainedInTheLog) {
  LlamaServerSpec s = spec();
  s.model_path = "/nonexistent/model.gguf";
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(s, &error, 60000));
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=1)" + server_output_note("", ""));

  testing::TempDir dir;
  // The same supervisor is started a second time, so a failed start must leave it usable.
  s.log_path = server_log_path(dir.path(), kTranslationServerRole);
  // The server now runs under the helper as its watchdog, so the exit code 1 expected below has to
  // come through that extra process.
  s.supervisor_path = testing::test_helper_path();
  EXPECT_FALSE(supervisor.start(s, &error, 60000));
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=1); its output is in " + s.log_path);
  const std::vector<std::string> lines = testing::read_lines(s.log_path);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("/nonexistent/model.gguf") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_F(RealLlamaServer, KillingTheEngineTakesTheServerDownThroughTheWatchdog) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to us, so we can reap them
  testing::TempDir dir;
  SpawnRequest engine_request;
  // The helper accepts this mode only with exactly these four arguments after its name. It starts
  // the real server under a watchdog, writes the ready file and then waits to be killed.
  engine_request.argv = {testing::test_helper_path(), "--engine", dir.file("ready"), kServer, kModel};
  const pid_t engine = spawn_process(engine_request);
  ASSERT_GT(engine, 0);
  const std::string ready = testing::wait_for_file(dir.file("ready"), 90s);
  // A failed start writes "fail" and the error into the same file, so the text is printed if this
  // does not hold.
  ASSERT_EQ(ready.rfind("ok ", 0), 0u) << ready;
  // For "ok 4321 /tmp/s/sock" the number starts at index 3 and stol stops at the space. The search
  // from index 3 finds that space at 7, so the path starts at 8.
  const pid_t watchdog = static_cast<pid_t>(std::stol(ready.substr(3)));
  std::string socket_path = ready.substr(ready.find(' ', 3) + 1);
  socket_path.pop_back();  // the line's end
  const std::filesystem::path server_dir = std::filesystem::path(socket_path).parent_path();
  // Looked up while the watchdog is alive, because once it is gone the server can no longer be
  // found as its child.
  const std::vector<pid_t> servers = testing::children_of(watchdog);
  ASSERT_EQ(servers.size(), 1u);
  // The endpoint is built from the path alone, without a key, which is enough because /health
  // answers without one.
  EXPECT_EQ(http_get_loopback(ServerEndpoint::local_socket(socket_path), "/health", 2000).status, 200);

  ::kill(engine, SIGKILL);
  // 137 is 128 plus 9, the number of SIGKILL.
  EXPECT_EQ(testing::wait_child(engine, 30s), 137);
  const auto killed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::wait_until_gone(servers[0], 30s));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
  std::printf("llama-server gone %lld ms after the engine was killed\n",
              static_cast<long long>(took.count()));
  // The watchdog was the engine's child. With the engine dead it passes to this process, the
  // subreaper, which can therefore wait for it and see that it ended normally with 0.
  EXPECT_EQ(testing::wait_child(watchdog, 30s), 0);
  // The engine could not remove the server's folder; its watchdog did.
  EXPECT_FALSE(std::filesystem::exists(server_dir));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(testing::no_child_processes());
}

// The watchdog itself killed: llama-server goes with it.
TEST_F(RealLlamaServer, KillingTheWatchdogTakesTheServerDown) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // an orphaned server would come to us
  LlamaServerSpec s = spec();
  s.supervisor_path = testing::test_helper_path();
  LlamaSupervisor supervisor;
  std::string error;
  ASSERT_TRUE(supervisor.start(s, &error, 60000)) << error;
  // With a supervisor_path set, pid() is the watchdog's, and llama-server is the watchdog's only
  // child.
  const pid_t watchdog = supervisor.pid();
  const std::vector<pid_t> servers = testing::children_of(watchdog);
  ASSERT_EQ(servers.size(), 1u);
  const ServerEndpoint endpoint = supervisor.endpoint();

  ::kill(watchdog, SIGKILL);
  const auto killed_at = std::chrono::steady_clock::now();
  // The watchdog is the supervisor's own child, so its end is observed through is_alive() and not
  // waited for directly.
  EXPECT_TRUE(testing::wait_until("the watchdog to be reaped", [&] { return !supervisor.is_alive(); }, 30s));
  // The orphaned server passes to this process, so its status can be read here: 128 + 9 means
  // SIGKILL ended it, not an exit of its own.
  EXPECT_EQ(testing::wait_child(servers[0], 10s), 128 + SIGKILL) << "llama-server outlived its watchdog";
  std::printf("llama-server gone %lld ms after its watchdog was killed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - killed_at)
                                         .count()));
  // The endpoint was copied before the kill; connecting to it must now fail, as nothing listens on
  // that socket any more.
  EXPECT_EQ(http_get_loopback(endpoint, "/health", 500).error, "connect_failed");
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace captions
