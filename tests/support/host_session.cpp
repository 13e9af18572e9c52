/*
 * Runs a child process as a host would, writing JSON command lines to its stdin and turning its
 * stdout lines into events. Each event enters the session's list through one reading method, on
 * which the waiting, pacing and draining methods are built, so the list keeps arrival order and
 * events skipped by a wait can still be looked up. Sending audio alternates with reading. Free
 * functions build the commands and audio, and find related processes by scanning /proc, which ties
 * them to Linux.
 */
#include "support/host_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "support/protocol_schemas.h"

namespace captions::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Appends the low byte first: 32000 (0x7D00) in 4 bytes becomes 00 7D 00 00. `bytes` may be at
// most 4, as a 32-bit value cannot be shifted further.
void put_le(std::string& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::string pcm16_base64(const std::int16_t* samples, std::size_t count) {
  std::vector<std::uint8_t> bytes(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    // Going through the unsigned type and splitting by hand gives little-endian bytes on any host:
    // -2 is 0xFFFE and becomes FE FF.
    const auto u = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return base64_encode(bytes.data(), bytes.size());
}

namespace {

// Read with read(2): the process may end meanwhile, and a stream would throw
// on the failed read. Empty for a process that is gone (or a zombie).
std::string command_line_of(const std::string& pid) {
  std::string cmdline;
  const UniqueFd fd(::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  char buf[4096];
  // The kernel separates the arguments with NUL bytes, which are kept here. A search text can
  // therefore match within one argument, but not across the space a shell would show between two.
  for (ssize_t n; fd && (n = ::read(fd.get(), buf, sizeof buf)) > 0;) {
    cmdline.append(buf, static_cast<std::size_t>(n));
  }
  return cmdline;
}

}  // namespace

std::vector<int> processes_mentioning(const std::string& text) {
  namespace fs = std::filesystem;
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are processes. This also passes over /proc/self, which would list this
    // process twice, and keeps stoi from throwing on other names.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (command_line_of(name).find(text) == std::string::npos) continue;
    // A zombie has no command line, so a match is a live process.
    pids.push_back(std::stoi(name));
  }
  return pids;
}

namespace {

std::vector<int> processes_on_models(const std::string& models_path, bool watchdog) {
  std::vector<int> out;
  for (const int pid : processes_mentioning(models_path)) {
    // Read again because the search returns only ids. Without the check for an empty line, a
    // process that ended in between would lack the flag and count as a model server.
    const std::string cmdline = command_line_of(std::to_string(pid));
    if (cmdline.empty()) continue;  // ended meanwhile
    if ((cmdline.find("--supervise-child") != std::string::npos) == watchdog) out.push_back(pid);
  }
  return out;
}

}  // namespace

std::vector<int> model_servers(const std::string& models_path) { return processes_on_models(models_path, false); }
std::vector<int> watchdogs(const std::string& models_path) { return processes_on_models(models_path, true); }

bool wait_no_process_mentions(const std::string& text, milliseconds timeout) {
  return wait_until("no process to mention " + text, [&] { return processes_mentioning(text).empty(); }, timeout);
}

// Nothing is resampled, so the file itself must be at 16 kHz. An empty result fails the test but
// is still returned.
std::vector<std::int16_t> load_pcm16(const std::string& path) {
  std::vector<std::int16_t> out = read_wav_pcm16(path);
  if (out.empty()) ADD_FAILURE() << "no PCM data in " << path;
  return out;
}

std::vector<std::int16_t> silence_pcm16(double seconds) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(seconds * 16000), 0);
}

std::vector<std::int16_t> concat(std::vector<std::vector<std::int16_t>> parts) {
  std::vector<std::int16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void write_wav16k(const std::string& path, const std::vector<std::int16_t>& samples) {
  std::string b = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. One second of audio gives 36 + 32000 = 32036.
  put_le(b, static_cast<std::uint32_t>(36 + 2 * samples.size()), 4);
  b += "WAVEfmt ";
  // In order: chunk length 16, format 1 (PCM), one channel, 16000 samples per second, 32000 bytes
  // per second, 2 bytes per frame, 16 bits per sample. The byte rate and frame size follow from
  // the others and must change with them.
  put_le(b, 16, 4);
  put_le(b, 1, 2);
  put_le(b, 1, 2);
  put_le(b, 16000, 4);
  put_le(b, 32000, 4);
  put_le(b, 2, 2);
  put_le(b, 16, 2);
  b += "data";
  put_le(b, static_cast<std::uint32_t>(2 * samples.size()), 4);
  for (std::int16_t s : samples) put_le(b, static_cast<std::uint16_t>(s), 2);
  std::ofstream(path, std::ios::binary) << b;
}

JsonValue start_command(JsonObject members) {
  JsonObject cmd{{"cmd", "start"},
                 {"modelsDir", models_dir()},
                 {"threads", 1},
                 {"enableTranslation", false},
                 {"enableDraftTranslation", false}};
  // Applied after the defaults so that a given member replaces one of the same name, and any other
  // is added.
  for (auto& [key, value] : members) cmd[key] = std::move(value);
  return cmd;
}

// Meant as the argument of start_command, where these members override its translation defaults.
JsonObject translation_members(const std::string& target, bool draft_translation, const std::string& llama_bin) {
  return JsonObject{{"enableTranslation", true},
                    {"enableDraftTranslation", draft_translation},
                    {"targetLang", target},
                    {"llamaBin", llama_bin}};
}

std::string audio_line(const std::int16_t* samples, std::size_t count) {
  // Put together as text, without escaping, because the Base64 alphabet has no character that JSON
  // would need escaped. The line feed is added on sending.
  return R"({"cmd":"audio","pcm16Base64":")" + pcm16_base64(samples, count) + "\"}";
}

// Both buffers must hold `count` samples. The parameters put system first, while the line names
// the microphone first.
std::string dual_audio_line(const std::int16_t* system, const std::int16_t* mic, std::size_t count) {
  return R"({"cmd":"audio","micPcm16Base64":")" + pcm16_base64(mic, count) + R"(","sysPcm16Base64":")" +
         pcm16_base64(system, count) + "\"}";
}

bool Event::has(std::string_view key) const { return value.as_object().contains(key); }

// An absent key and an empty string look the same here; has() tells them apart.
std::string Event::str(std::string_view key) const {
  const auto it = value.as_object().find(key);
  return it == value.as_object().end() ? std::string() : it->second.as_string();
}

// A member held as a double gives 0, just as an absent one does; number() accepts both kinds.
std::int64_t Event::integer(std::string_view key) const {
  const auto it = value.as_object().find(key);
  if (it == value.as_object().end()) return 0;
  const auto* i = it->second.get_if<std::int64_t>();
  return i != nullptr ? *i : 0;
}

double Event::number(std::string_view key) const {
  const auto it = value.as_object().find(key);
  if (it == value.as_object().end()) return 0;
  if (const auto* d = it->second.get_if<double>()) return *d;
  const auto* i = it->second.get_if<std::int64_t>();
  return i != nullptr ? static_cast<double>(*i) : 0;
}

bool Event::boolean(std::string_view key) const {
  const auto it = value.as_object().find(key);
  if (it == value.as_object().end()) return false;
  const auto* b = it->second.get_if<bool>();
  return b != nullptr && *b;
}

// Expects a line that is one well-formed JSON object. For {"type":"a","x":{"y":1},"z":2} the
// result is type, x, z: "a" follows a key and "y" lies at depth 2.
std::vector<std::string> Event::keys_in_line_order() const {
  // A small scanner of the raw text: a string that opens a member at depth 1
  // is a key.
  std::vector<std::string> keys;
  int depth = 0;
  bool expect_key = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      std::string s;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // Skipping the backslash keeps an escaped quote from ending the string. Escapes are not
        // decoded, so \n in a key comes out as a plain n.
        if (line[i] == '\\') ++i;
        if (i < line.size()) s.push_back(line[i]);
      }
      if (depth == 1 && expect_key) keys.push_back(s);
      // Cleared after any string, so that a string value is not taken for a key; the next comma at
      // depth 1 sets it again.
      expect_key = false;
    } else if (c == '{' || c == '[') {
      ++depth;
      expect_key = c == '{' && depth == 1;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',') {
      expect_key = depth == 1;
    }
  }
  return keys;
}

HostSession::HostSession(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                         std::string exe, ChildSetup setup)
    : process_(std::move(args), std::move(env), std::move(exe), setup) {}

void HostSession::read_available() {
  // The body is empty because next() stores what it reads. The loop goes on for as long as each
  // event follows within a millisecond.
  while (next(milliseconds(1))) {
  }
}

// `block` must not be 0, or the loop would never advance. The last command carries the rest: 4000
// samples go out as 1600, 1600 and 800.
bool HostSession::send_audio(const std::vector<std::int16_t>& samples, std::size_t block) {
  for (std::size_t at = 0; at < samples.size(); at += block) {
    if (!send_line(audio_line(samples.data() + at, std::min(block, samples.size() - at)))) return false;
    read_available();
  }
  return true;
}

bool HostSession::send_audio_paced(const std::vector<std::int16_t>& samples, milliseconds pace,
                                   std::size_t block) {
  auto due = Clock::now();
  for (std::size_t at = 0; at < samples.size(); at += block) {
    if (!send_line(audio_line(samples.data() + at, std::min(block, samples.size() - at)))) return false;
    // Counted from the previous due time, not from now, so time spent sending does not add up: at
    // a pace of 100 ms the waits end at 100, 200 and 300 ms after the start.
    due += pace;
    read_until(due);
  }
  return true;
}

bool HostSession::send_dual_audio(const std::vector<std::int16_t>& system, const std::vector<std::int16_t>& mic,
                                  std::size_t block) {
  // Sending stops at the end of the shorter input: 3200 and 2000 samples go out as blocks of 1600
  // and 400.
  const std::size_t n = std::min(system.size(), mic.size());
  for (std::size_t at = 0; at < n; at += block) {
    const std::size_t count = std::min(block, n - at);
    if (!send_line(dual_audio_line(system.data() + at, mic.data() + at, count))) return false;
    read_available();
  }
  return true;
}

// Nothing comes back for a missing line and also for one that yields no value; the latter is not
// stored, and loops over next() end there. The event is returned as a copy, so it outlasts growth
// of the list.
std::optional<Event> HostSession::next(milliseconds timeout) {
  auto line = process_.read_line(timeout);
  if (!line) return std::nullopt;
  auto value = parse_event_line(*line);
  if (!value) return std::nullopt;
  events_.push_back(Event{std::move(*line), std::move(*value)});
  return events_.back();
}

// Looks only at events read from now on, not at those already stored. One deadline covers the
// whole wait, so a stream of other events cannot prolong it.
std::optional<Event> HostSession::wait_for(const std::function<bool(const Event&)>& match, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (auto event = next(time_left(deadline))) {
    if (match(*event)) return event;
  }
  return std::nullopt;
}

std::optional<Event> HostSession::wait_for(std::string_view type, milliseconds timeout) {
  return wait_for([type](const Event& e) { return e.type() == type; }, timeout);
}

bool HostSession::wait_for_count(std::string_view type, std::size_t count, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Events stored earlier count too: with one already seen, asking for three waits for two more,
  // and with three seen it returns without reading.
  while (this->count(type) < count) {
    if (!wait_for(type, time_left(deadline))) return false;
  }
  return true;
}

bool HostSession::wait_worker_idle(milliseconds timeout) {
  return wait_until("the worker to finish everything committed", [&] {
    // Each check sends a new command and waits for its answer with the default limit, not with
    // `timeout`. The answer must carry both members, since integer() gives 0 for an absent one as
    // well.
    const auto status = send_line(R"({"cmd":"status"})") ? wait_for("status") : std::nullopt;
    return status && status->integer("queueDepth") == 0 && status->integer("lagMs") == 0;
  }, timeout);
}

// Each read waits at least 1 ms, so the last fraction before `when` does not become a busy loop of
// zero waits; the return may be slightly late.
void HostSession::read_until(Clock::time_point when) {
  while (Clock::now() < when) next(std::max(milliseconds(1), time_left(when)));
}

std::optional<ExitStatus> HostSession::finish(milliseconds timeout) {
  // Closed before draining so that the child sees the end of its input; nothing can be sent
  // afterwards.
  process_.close_stdin();
  return drain_until_exit(timeout);
}

std::optional<ExitStatus> HostSession::drain_until_exit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (next(time_left(deadline))) {
  }
  auto status = process_.wait_exit(time_left(deadline));
  // wait_exit gathers output as plain text while it waits. This last pass turns the lines left in
  // that buffer into events, without waiting for more.
  while (next(milliseconds(0))) {
  }
  return status;
}

// Returns copies in arrival order, which stay valid when later reads make the list grow.
std::vector<Event> HostSession::of_type(std::string_view type) const {
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.type() == type) out.push_back(e);
  }
  return out;
}

}  // namespace captions::testing
