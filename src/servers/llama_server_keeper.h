#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "servers/llama_server_spec.h"
#include "servers/llama_supervisor.h"
#include "servers/loopback_http.h"
#include "servers/server_endpoint.h"
#include "servers/server_state.h"

namespace captions {

// How fast a llama-server that is not hung answers "/health" (it does so
// even while it generates).
inline constexpr std::chrono::milliseconds kHealthAnswerWithin{1000};

// Whether the llama-server at `endpoint` answers "/health" with 200 in time
// (asked without the key, which "/health" does not need).
bool llama_server_answers_health(const ServerEndpoint& endpoint,
                                 std::chrono::milliseconds within = kHealthAnswerWithin);

// How long a request may go without a byte from a llama-server before the
// server must show it is not hung by answering "/health".
inline constexpr std::chrono::milliseconds kAskHealthAfterSilence{3000};

// The silence check of a request to the llama-server at `endpoint`: after
// `every` without a byte the server must answer "/health" in time, or the
// request is given up ("server_unresponsive"). A server busy on a long
// answer still answers it, so it keeps the request's whole receive timeout.
SseSilenceCheck hung_server_check(const ServerEndpoint& endpoint,
                                  std::chrono::milliseconds every = kAskHealthAfterSilence);

// Keeps a started llama-server serving for the rest of an engine run, on a
// thread of its own so that whoever asks never waits for a server that is
// known to be down:
//  - a server that died is launched again, at once and then after 1, 2, 4 ...
//    30 s while attempts keep failing (or the relaunched server keeps dying
//    within 30 s);
//  - a server reported unresponsive (a request got no answer) counts as down
//    until it answers "/health" again, asked every check_every.
class LlamaServerKeeper {
 public:
  struct Timing {
    std::chrono::milliseconds check_every{500};     // process checks; pause between health probes
    std::chrono::milliseconds probe_timeout = kHealthAnswerWithin;
    std::chrono::milliseconds first_backoff{1000};
    std::chrono::milliseconds max_backoff{30000};  // also: serving this long resets the backoff
    int ready_timeout_ms = kModelServerReadyTimeoutMs;  // for each relaunch
  };

  // `supervisor` has just started the server from `spec` and must outlive
  // the keeper.
  LlamaServerKeeper(LlamaSupervisor& supervisor, LlamaServerSpec spec, Timing timing);
  ~LlamaServerKeeper();
  LlamaServerKeeper(const LlamaServerKeeper&) = delete;
  LlamaServerKeeper& operator=(const LlamaServerKeeper&) = delete;

  // Whether the server can take a request now: running, launched, and not
  // known to hang. Never waits on the network.
  bool serving();
  // A request to a serving server got no answer in time.
  void report_unresponsive();
  // The server as a status report shows it; "off" once stopped. Never
  // waits on the network.
  ServerState state();
  // Ends the keeping: no more relaunches, a relaunch in progress is broken
  // off, and the server is stopped. Returns once nothing is left running;
  // safe to call repeatedly and from any thread.
  void stop();

 private:
  enum class State { kServing, kUnresponsive, kDown };
  using Clock = std::chrono::steady_clock;

  void run();
  void watch_serving(std::unique_lock<std::mutex>& lock);
  void probe_unresponsive(std::unique_lock<std::mutex>& lock);
  void relaunch(std::unique_lock<std::mutex>& lock);
  void mark_down_locked();

  LlamaSupervisor& supervisor_;
  const LlamaServerSpec spec_;
  const Timing timing_;

  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::kServing;
  bool stopping_ = false;
  bool finished_ = false;  // the thread has left run()
  bool launching_ = false;  // a relaunch is waiting for the new server
  Clock::time_point serving_since_;
  std::chrono::milliseconds next_backoff_{0};
  std::thread thread_;
};

}  // namespace captions
