#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "servers/loopback_http.h"
#include "support/host_session.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

// Who besides the engine can reach its model servers: nobody on this
// machine, not another user and not a listener that takes the server's
// port, and nothing of the engine's llama.cpp settings reaches a server.
namespace captions::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// The effective id is what counts, since switching to another user needs root's privileges.
bool is_root() { return ::geteuid() == 0; }

// Runs python3 code as another user ("nobody") where this test is root,
// as this user otherwise.
EngineProcess python_as_another_user(const std::string& code, std::vector<std::string> args) {
  // Python hands whatever follows the code to the program, so args[0] arrives as sys.argv[1].
  std::vector<std::string> command = {"-c", code};
  command.insert(command.end(), args.begin(), args.end());
  if (!is_root()) return EngineProcess(command, {}, "/usr/bin/python3");
  // setpriv wants its options first and then the program, so these go in front of "-c". Clearing
  // the supplementary groups matters because the process would otherwise keep root's group access.
  command.insert(command.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3"});
  return EngineProcess(command, {}, "/usr/bin/setpriv");
}

// The kernel ends each argument with a NUL byte, so splitting there keeps spaces and empty
// arguments intact. A process that is gone gives an empty list.
std::vector<std::string> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// Gives the value after the first match, or an empty string when the flag is missing or stands
// last. Comparing i + 1 with the size also holds for an empty list, where size() - 1 would wrap
// around.
std::string argument_after(pid_t pid, const std::string& flag) {
  const std::vector<std::string> args = command_line(pid);
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}

// The model servers of one engine: the children of its watchdogs.
std::vector<pid_t> servers_of(pid_t engine) {
  // This is a snapshot: it is empty until a watchdog has launched its server, which is why one
  // test below polls it.
  std::vector<pid_t> servers;
  for (const pid_t watchdog : children_of(engine)) {
    for (const pid_t server : children_of(watchdog)) servers.push_back(server);
  }
  return servers;
}

// Both servers (translation, high-accuracy speech) on the scripted stand-in.
JsonValue both_servers_start(JsonObject members = {}) {
  JsonObject all = translation_members("fr", false);
  all.emplace("tier", "high");
  // Assigning by key lets the caller's members win over the defaults set above, "tier" included,
  // while new ones such as "mtPort" are added.
  for (auto& [key, value] : members) all[key] = std::move(value);
  return start_command(std::move(all));
}

// Waiting for either event ends a failed start at once, with the error's line at hand for the
// failure message.
std::optional<Event> ready_or_error(HostSession& s) {
  return s.wait_for([](const Event& e) { return e.type() == "ready" || e.type() == "error"; });
}

class ServerPrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
};

// PermissionError is a kind of OSError, so it has to be caught first. A missing socket prints its
// error number instead, so it cannot pass for "denied".
const char kConnectAsOther[] = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
try:
    s.connect(sys.argv[1])
    print("connected")
except PermissionError:
    print("denied")
except OSError as e:
    print("error %d" % e.errno)
)";

TEST_F(ServerPrivacy, AnotherUserReachesNeitherServerAndNoLlamaSettingReachesThem) {
  // Both variables are put in the engine's environment, from which a child would inherit them
  // unless the engine removes them.
  HostSession s({}, Env{{"LLAMA_SERVER_SLOTS_DEBUG", "1"}, {"LLAMA_ARG_ENDPOINT_METRICS", "1"}});
  ASSERT_TRUE(s.send(both_servers_start()));
  const std::optional<Event> ready = ready_or_error(s);
  ASSERT_TRUE(ready && ready->type() == "ready") << (ready ? ready->line : "(nothing)");

  const std::vector<pid_t> servers = servers_of(s.process().pid());
  ASSERT_EQ(servers.size(), 2u);
  std::vector<fs::path> folders;
  for (const pid_t server : servers) {
    const std::string socket_path = argument_after(server, "--host");
    ASSERT_TRUE(socket_path.ends_with(".sock")) << socket_path;
    folders.push_back(fs::path(socket_path).parent_path());
    struct stat info {};
    ASSERT_EQ(::stat(folders.back().c_str(), &info), 0);
    // With mode 0700 on the folder, other users cannot reach the socket inside, whatever the
    // socket's own mode is.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::size_t keys = 0;
    for (const std::string& entry : environment_of(server)) {
      // The key is the one LLAMA_ variable a server may have, and it must be there exactly once.
      // Each other entry is tested against both prefixes.
      if (entry.rfind("LLAMA_API_KEY=", 0) == 0) {
        ++keys;
      } else {
        EXPECT_NE(entry.rfind("LLAMA_", 0), 0u) << entry;
        EXPECT_NE(entry.rfind("TALLOWIN_", 0), 0u) << entry;
      }
    }
    EXPECT_EQ(keys, 1u);

    // Without root the helper would run as this same user, who may open the folder, so "denied"
    // could not be expected.
    if (is_root()) {
      EngineProcess other = python_as_another_user(kConnectAsOther, {socket_path});
      EXPECT_EQ(other.read_line(), "denied") << socket_path;
    }
  }

  ASSERT_TRUE(s.send(JsonObject{{"cmd", "stop"}}));
  const std::optional<ExitStatus> exit = s.drain_until_exit();
  ASSERT_TRUE(exit && exit->exited);
  // The paths were collected while the servers ran, because their command lines vanish with them.
  // The folders must be gone once the engine has exited.
  for (const fs::path& folder : folders) EXPECT_FALSE(fs::exists(folder)) << folder;
}

// Twelve bytes are just enough for the status, as in "HTTP/1.1 200": eight for the version, a
// space and three digits. Each path gets its own connection.
const char kAskWithoutKey[] = R"(
import socket, sys
for path in ("/health", "/v1/models", "/slots"):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
    print(path, s.recv(12).decode())
)";

// A host that fixes the ports gets TCP servers, which every local process
// can connect to: without the key nothing but "/health" answers.
TEST_F(ServerPrivacy, OnFixedPortsOnlyTheKeyOpensTheServers) {
  const int mt_port = pick_free_loopback_port();
  const int asr_port = pick_free_loopback_port();
  HostSession s;
  ASSERT_TRUE(s.send(both_servers_start({{"mtPort", mt_port}, {"asrHighPort", asr_port}})));
  const std::optional<Event> ready = ready_or_error(s);
  ASSERT_TRUE(ready && ready->type() == "ready") << (ready ? ready->line : "(nothing)");
  // This needs no root: the requests are refused for lacking the key, not for the user who sends
  // them. The three lines come in the order of the paths in the script.
  for (const int port : {mt_port, asr_port}) {
    EngineProcess other = python_as_another_user(kAskWithoutKey, {std::to_string(port)});
    EXPECT_EQ(other.read_line(), "/health HTTP/1.1 200") << port;
    EXPECT_EQ(other.read_line(), "/v1/models HTTP/1.1 401") << port;
    EXPECT_EQ(other.read_line(), "/slots HTTP/1.1 401") << port;
  }
}

// Reports each request as a JSON line, then answers 200 with a body that would pass both as a
// health reply and as a translation, so an engine that trusted the port would show "made up" text.
// The flushes are needed because Python buffers output to a pipe, and the test waits for
// "listening".
const char kForeignListener[] = R"(
import json, socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
print("listening", flush=True)
while True:
    c, _ = server.accept()
    c.settimeout(5)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            piece = c.recv(65536)
            if not piece:
                break
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            if line.lower().startswith("content-length:"):
                length = int(line.split(":", 1)[1])
        while len(body) < length:
            body += c.recv(65536)
        print(json.dumps({"request": lines[0], "body": len(body),
                          "key": any(l.lower().startswith(("authorization:", "x-api-key:")) for l in lines[1:])}),
              flush=True)
        made_up = b'{"status":"ok","choices":[{"delta":{"content":"made up"},"message":{"content":"made up"}}]}'
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(made_up) + made_up)
    except OSError:
        pass
    c.close()
)";

// Another user's process takes the fixed port while the server is still
// coming up: it is not taken for the server, gets neither the key nor any
// text, and nothing it answers reaches the host.
TEST_F(ServerPrivacy, ForeignListenerOnTheFixedPortGetsNothingAndIsNotBelieved) {
  TempDir dir;
  // A "server" that never listens, so the port stays free for the other one.
  const std::string never_listens = dir.file("never-listens");
  std::ofstream(never_listens) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(never_listens, fs::perms::owner_all);
  const int port = pick_free_loopback_port();

  HostSession s;
  JsonObject members = translation_members("fr", false, never_listens);
  members.emplace("mtPort", port);
  ASSERT_TRUE(s.send(start_command(std::move(members))));
  ASSERT_TRUE(wait_until("the server to be launched", [&] { return !servers_of(s.process().pid()).empty(); }));

  EngineProcess listener = python_as_another_user(kForeignListener, {std::to_string(port)});
  ASSERT_EQ(listener.read_line(), "listening");
  const std::optional<Event> outcome = ready_or_error(s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->str("code"), "MT_SERVER_FAILED");
  EXPECT_EQ(outcome->str("message"),
            "the listener on local port " + std::to_string(port) + " is not the launched llama-server");
  const std::optional<ExitStatus> exit = s.drain_until_exit();
  ASSERT_TRUE(exit && exit->exited);
  EXPECT_EQ(exit->code, 1);
  EXPECT_EQ(s.count("ready"), 0u);
  EXPECT_EQ(s.count("translation_delta"), 0u);

  std::size_t requests = 0;
  // The listener's own lines: plain JSON, not engine events.
  while (const std::optional<std::string> line = listener.read_line(milliseconds(300))) {
    const std::optional<JsonValue> request = parse_json(*line);
    ASSERT_TRUE(request && request->is(JsonKind::object)) << *line;
    ++requests;
    const JsonObject& seen = request->as_object();
    EXPECT_EQ(seen.at("request").as_string(), "GET /health HTTP/1.1");
    EXPECT_EQ(seen.at("key"), JsonValue(false));
    EXPECT_EQ(seen.at("body"), JsonValue(0));
  }
  EXPECT_GE(requests, 1u);
}

// ggml opens every `libggml-<backend>-*.so` in the current folder of the
// program it runs in. Started from a folder where someone left such a
// library (a shared or download folder), neither the translation server nor
// the models check's run of `llama-server --version` may load it, and the
// engine's relative paths still lead to its models.
TEST_F(ServerPrivacy, ServersLoadNoLibraryFromTheEnginesCurrentFolder) {
  if (!fs::exists(real_llama_server_path())) GTEST_SKIP() << "no llama-server built";
  TempDir folder;
  fs::copy_file(PLANTED_BACKEND_LIBRARY, folder.file("libggml-cpu-planted.so"));
  fs::create_directory_symlink(fs::absolute(models_dir()), folder.file("models"));
  const std::string mark = folder.file("mark");
  const Env env{{"PLANTED_LIBRARY_MARK", mark}};
  ChildSetup in_folder;
  in_folder.working_dir = folder.path();

  // The control: this llama-server, run by hand in the folder, does load
  // the planted library; one that does not could not fail what follows.
  EngineProcess by_hand({"--version"}, env, fs::absolute(real_llama_server_path()), in_folder);
  const std::optional<ExitStatus> shown = by_hand.wait_exit();
  ASSERT_TRUE(shown && shown->exited) << by_hand.stderr_text();
  if (!fs::exists(mark)) GTEST_SKIP() << "this llama-server loads no backend library from its current folder";
  fs::remove(mark);

  EngineProcess check({"--check-models", "models", "--llama-bin", fs::absolute(real_llama_server_path())}, env,
                      TALLOWIN_EXE, in_folder);
  const std::optional<ExitStatus> checked = check.wait_exit();
  ASSERT_TRUE(checked && checked->exited);
  EXPECT_EQ(checked->code, 0) << check.stderr_text();

  EngineProcess run({"--wav", fs::absolute(speech_path("en_two_sentences.wav")), "--models-dir", "models",
                     "--llama-bin", fs::absolute(real_llama_server_path()), "--target-lang", "fr", "--threads", "1",
                     "--no-refinement", "--no-diarization"},
                    env, TALLOWIN_EXE, in_folder);
  std::size_t translated = 0;
  while (const std::optional<std::string> line = run.read_line(milliseconds(240000))) {
    if (line->find("\"type\":\"final\"") != std::string::npos &&
        line->find("\"translatedText\":\"\"") == std::string::npos) {
      ++translated;
    }
  }
  const std::optional<ExitStatus> ran = run.wait_exit();
  ASSERT_TRUE(ran && ran->exited);
  EXPECT_EQ(ran->code, 0) << run.stderr_text();
  EXPECT_GE(translated, 1u) << "no final was translated";

  EXPECT_FALSE(fs::exists(mark)) << "a model server loaded the library left in the engine's folder";
}

}  // namespace
}  // namespace captions::testing
