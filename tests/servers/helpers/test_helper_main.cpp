// Stand-in processes for the server tests, all in one executable:
//   --supervise-child <pid> -- <program...>         the watchdog mode
//   --poll --supervise-child <pid> -- <program...>  the watchdog's polling fallback
//   --no-signal-watch --supervise-child <pid> -- <program...>  a watcher that cannot watch signals
//   -m [/]<mode>:<log file> ... --host <h> [--port <n>] ...  a fake llama-server
//   --spawn-watchdog <ready file> <program...>       an "engine" that runs program under a watchdog
//   --spawn-watchdog-polling <ready file> <program...>  the same with the watchdog's polling fallback
//   --engine <ready file> <llama-server> <model>     an "engine" that starts a real server supervised
//                                                    (ready file: "ok <watchdog pid> <socket path>")
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "servers/child_supervisor_mode.h"
#include "servers/llama_supervisor.h"
#include "support/scripted_peer.h"

namespace {

std::string self_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void write_file_atomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << text;
  std::rename(tmp.c_str(), path.c_str());
}

[[noreturn]] void wait_to_be_killed() {
  while (true) ::pause();
}

std::string arg_after(int argc, char** argv, const char* flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
  }
  return {};
}

// Modes (before the ':' of the -m value): healthy, unhealthy (503 forever),
// ignore-term (healthy, ignores SIGTERM), deaf (never listens, waits to be
// ended), exit-<code>, and "<a>-then-<b>": mode a for the first launch
// logged in the file, b for every later one. Each launch appends the
// library path it was given to the log file after the ':'. A --host that
// ends in ".sock" is a Unix-domain socket to listen on, as for llama-server.
int fake_llama_server(int argc, char** argv) {
  const std::string model = arg_after(argc, argv, "-m");
  // The supervisor makes model paths absolute: a leading '/' is not part
  // of the mode.
  const size_t mode_start = model.starts_with('/') ? 1 : 0;
  const size_t colon = model.find(':');
  std::string mode = model.substr(mode_start, colon == std::string::npos ? colon : colon - mode_start);
  if (colon != std::string::npos) {
    const std::string log = model.substr(colon + 1);
    const bool first_launch = !std::ifstream(log).good();
    if (const size_t then = mode.find("-then-"); then != std::string::npos) {
      mode = first_launch ? mode.substr(0, then) : mode.substr(then + 6);
    }
    const char* libs = std::getenv("LD_LIBRARY_PATH");
    std::ofstream(log, std::ios::app) << (libs ? libs : "(unset)") << "\n";
  }
  if (mode.rfind("exit-", 0) == 0) return std::atoi(mode.c_str() + 5);

  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  if (mode == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
    sigdelset(&termination, SIGTERM);
  }
  ::sigprocmask(SIG_BLOCK, &termination, nullptr);  // before the peer thread starts

  int received = 0;
  if (mode == "deaf") {
    sigwait(&termination, &received);
    return 0;
  }
  const int status = mode == "unhealthy" ? 503 : 200;
  const std::string body =
      status == 200 ? "{\"status\":\"ok\"}" : "{\"error\":{\"message\":\"Loading model\"}}";
  const captions::testing::ScriptedPeer::Handler answer = [&](captions::testing::PeerConnection& c) {
    c.read_request(2000);
    c.send(captions::testing::http_response(status, body));
  };
  const std::string host = arg_after(argc, argv, "--host");
  const std::unique_ptr<captions::testing::ScriptedPeer> peer =
      host.ends_with(".sock")
          ? std::make_unique<captions::testing::ScriptedPeer>(answer, host)
          : std::make_unique<captions::testing::ScriptedPeer>(answer, std::atoi(arg_after(argc, argv, "--port").c_str()));
  if (!peer->listening()) return 1;  // port taken, like the real server
  sigwait(&termination, &received);
  return 0;
}

// Watches processes like the system's watcher but refuses signals, as a
// kernel without signal events would.
class NoSignalWatcher final : public captions::ProcessWatcher {
 public:
  explicit NoSignalWatcher(std::unique_ptr<captions::ProcessWatcher> inner) : inner_(std::move(inner)) {}
  bool watch_process_exit(pid_t pid) override { return inner_->watch_process_exit(pid); }
  bool watch_signal(int) override { return false; }
  captions::WatchEvent wait(int timeout_ms) override { return inner_->wait(timeout_ms); }

 private:
  std::unique_ptr<captions::ProcessWatcher> inner_;
};

int spawn_watchdog(int argc, char** argv, bool polling) {
  captions::SpawnRequest request;
  request.argv = {self_path()};
  if (polling) request.argv.push_back("--poll");
  request.argv.insert(request.argv.end(), {"--supervise-child", std::to_string(::getpid()), "--"});
  request.argv.insert(request.argv.end(), argv + 3, argv + argc);
  const pid_t watchdog = captions::spawn_process(request);
  write_file_atomically(argv[2], std::to_string(watchdog) + "\n");
  wait_to_be_killed();
}

int engine_with_server(char** argv) {
  captions::LlamaServerSpec spec;
  spec.binary_path = argv[3];
  spec.model_path = argv[4];
  spec.supervisor_path = self_path();
  spec.threads = 1;
  spec.ctx_size = 256;
  captions::LlamaSupervisor supervisor;
  std::string error;
  if (!supervisor.start(spec, &error, 60000)) {
    write_file_atomically(argv[2], "fail " + error + "\n");
    return 1;
  }
  write_file_atomically(argv[2], "ok " + std::to_string(supervisor.pid()) + " " +
                                     supervisor.endpoint().socket_path + "\n");
  wait_to_be_killed();
}

}  // namespace

int main(int argc, char** argv) {
  const int supervised = captions::run_child_supervisor_mode(argc, argv);
  if (supervised >= 0) return supervised;
  if (argc >= 2 && std::strcmp(argv[1], "--poll") == 0) {
    return captions::run_child_supervisor_mode_polling(argc - 1, argv + 1);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--no-signal-watch") == 0) {
    return captions::run_child_supervisor_mode_with(argc - 1, argv + 1, [] {
      std::unique_ptr<captions::ProcessWatcher> watcher = captions::create_process_watcher();
      return watcher ? std::make_unique<NoSignalWatcher>(std::move(watcher)) : nullptr;
    });
  }
  if (argc >= 3 && std::strcmp(argv[1], "-m") == 0) return fake_llama_server(argc, argv);
  if (argc >= 4 && std::strcmp(argv[1], "--spawn-watchdog") == 0) return spawn_watchdog(argc, argv, false);
  if (argc >= 4 && std::strcmp(argv[1], "--spawn-watchdog-polling") == 0)
    return spawn_watchdog(argc, argv, true);
  if (argc == 5 && std::strcmp(argv[1], "--engine") == 0) return engine_with_server(argv);
  std::fprintf(stderr, "unknown helper mode\n");
  return 64;
}
