#include "app/event_output.h"

#include <unistd.h>

#include <string>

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

void write_event_line(std::mutex& mutex, const CaptionEvent& event) {
  write_event_line(mutex, event, stdout_output());
}

void write_event_line(std::mutex& mutex, const CaptionEvent& event, LineOutput& out) {
  std::string line = event.to_json_line();
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex);
  out.write(line);
}

CaptionEventSink stdout_event_sink() {
  return [](const CaptionEvent& event) { write_event_line(output_mutex(), event); };
}

}  // namespace captions
