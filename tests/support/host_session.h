#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/engine_process.h"
#include "support/fixtures.h"

namespace captions::testing {

// Ids of the running processes whose command line mentions `text`.
std::vector<int> processes_mentioning(const std::string& text);
// Of the processes running on models under `models_path`: the model servers
// themselves, and the watchdogs in front of them.
std::vector<int> model_servers(const std::string& models_path);
std::vector<int> watchdogs(const std::string& models_path);
// Waits until no running process mentions `text`; when some still do after
// `timeout`, the test fails and the answer is false.
bool wait_no_process_mentions(const std::string& text, milliseconds timeout = kDefaultWait);

// 16 kHz mono PCM16 samples of a generated speech file (its "data" chunk).
std::vector<std::int16_t> load_pcm16(const std::string& path);
std::vector<std::int16_t> silence_pcm16(double seconds);
std::vector<std::int16_t> concat(std::vector<std::vector<std::int16_t>> parts);
// Writes a 16 kHz mono PCM16 WAV file.
void write_wav16k(const std::string& path, const std::vector<std::int16_t>& samples);

// A "start" command on the generated models: one thread, translation and
// draft translation off unless `members` says otherwise (its members win).
JsonValue start_command(JsonObject members = {});
// Turns on translation through `llama_bin` (the scripted stand-in unless
// given) into `target`.
JsonObject translation_members(const std::string& target, bool draft_translation,
                               const std::string& llama_bin = scripted_server_path());

// Little-endian PCM16 as standard Base64.
std::string pcm16_base64(const std::int16_t* samples, std::size_t count);
// "audio" commands carrying PCM16 as Base64.
std::string audio_line(const std::int16_t* samples, std::size_t count);
std::string dual_audio_line(const std::int16_t* system, const std::int16_t* mic, std::size_t count);

// One event line as the engine wrote it, and its parsed value.
struct Event {
  std::string line;
  JsonValue value;

  std::string type() const { return str("type"); }
  bool has(std::string_view key) const;
  std::string str(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  double number(std::string_view key) const;  // integer or not; 0 when absent
  bool boolean(std::string_view key) const;
  // Top-level keys in the order they appear on the line.
  std::vector<std::string> keys_in_line_order() const;
};

// The engine in stdio mode, driven as the host application drives it. Every
// event read is kept, in order.
class HostSession {
 public:
  explicit HostSession(std::vector<std::string> args = {},
                       std::vector<std::pair<std::string, std::string>> env = {},
                       std::string exe = TALLOWIN_EXE, ChildSetup setup = {});

  EngineProcess& process() { return process_; }

  bool send(const JsonValue& command) { return process_.write_json(command); }
  bool send_line(std::string_view line) { return process_.write_line(line); }
  // Sends the samples as "audio" commands of `block` samples, reading the
  // engine's events in between so neither side blocks on a full pipe.
  bool send_audio(const std::vector<std::int16_t>& samples, std::size_t block = 1600);
  // As send_audio, one block per `pace` of wall-clock time (a live host).
  bool send_audio_paced(const std::vector<std::int16_t>& samples, milliseconds pace,
                        std::size_t block = 1600);
  bool send_dual_audio(const std::vector<std::int16_t>& system, const std::vector<std::int16_t>& mic,
                       std::size_t block = 1600);

  // Reads the events already written (within a millisecond) without
  // waiting for more.
  void read_available();
  // The next event, or nothing when none came in time.
  std::optional<Event> next(milliseconds timeout = kDefaultWait);
  // Reads until an event satisfies `match` (returned) or time runs out.
  std::optional<Event> wait_for(const std::function<bool(const Event&)>& match,
                                milliseconds timeout = kDefaultWait);
  std::optional<Event> wait_for(std::string_view type, milliseconds timeout = kDefaultWait);
  // Reads until `count` events of `type` have been seen in total.
  bool wait_for_count(std::string_view type, std::size_t count, milliseconds timeout = kDefaultWait);
  // Asks "status" until the worker has finished everything committed so far
  // (nothing queued, nothing in work); fails the test after `timeout`. For
  // utterances that end without an event of their own (dropped unseen).
  bool wait_worker_idle(milliseconds timeout = kDefaultWait);
  // Reads events until `when`, for tests in which time itself has to pass
  // (a cool-down, the pace of a live host).
  void read_until(std::chrono::steady_clock::time_point when);
  // Closes stdin, reads every remaining event and waits for the exit.
  std::optional<ExitStatus> finish(milliseconds timeout = kDefaultWait);
  // Reads every remaining event until stdout ends, then waits for the exit.
  std::optional<ExitStatus> drain_until_exit(milliseconds timeout = kDefaultWait);

  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> of_type(std::string_view type) const;
  std::size_t count(std::string_view type) const { return of_type(type).size(); }

 private:
  EngineProcess process_;
  std::vector<Event> events_;
};

}  // namespace captions::testing
