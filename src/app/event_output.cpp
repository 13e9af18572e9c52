#include "app/event_output.h"

#include <unistd.h>

#include <string>

#include "common/utf8.h"
#include "platform/stop_signals.h"

namespace captions {

namespace {

// How long a host that stopped reading may hold an event line once a stop
// signal has arrived.
constexpr std::chrono::milliseconds kStalledOutputGrace{500};

}  // namespace

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

LineOutput& stdout_output() {
  static LineOutput output(STDOUT_FILENO, stop_signals_fd(), kStalledOutputGrace);
  return output;
}

LineOutput& stderr_output() {
  static LineOutput output(STDERR_FILENO, stop_signals_fd(), kStalledOutputGrace);
  return output;
}

void write_event_line(std::mutex& mutex, const CaptionEvent& event) {
  write_event_line(mutex, event, stdout_output());
}

std::string event_line_text(const CaptionEvent& event) {
  std::string line = event.to_json_line();
  // Hosts read each line with a strict JSON reader, which refuses text that
  // is not UTF-8. Texts from the host's own commands (or from a model) may
  // carry any bytes: what is not UTF-8 goes out as U+FFFD.
  if (!is_valid_utf8(line)) line = to_valid_utf8(line);
  line.push_back('\n');
  return line;
}

void write_event_line(std::mutex& mutex, const CaptionEvent& event, LineOutput& out) {
  const std::string line = event_line_text(event);
  std::lock_guard<std::mutex> lock(mutex);
  out.write(line);
}

CaptionEventSink stdout_event_sink() {
  return [](const CaptionEvent& event) { write_event_line(output_mutex(), event); };
}

}  // namespace captions
