#include "app/event_output.h"

#include <iostream>
#include <string>

#include "common/utf8.h"

namespace captions {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_event_line(std::mutex& mutex, const CaptionEvent& event) {
  write_event_line(mutex, event, std::cout);
}

void write_event_line(std::mutex& mutex, const CaptionEvent& event, std::ostream& out) {
  std::lock_guard<std::mutex> lock(mutex);
  std::string line = event.to_json_line();
  // Hosts read each line with a strict JSON reader, which refuses text that
  // is not UTF-8. Texts from the host's own commands (or from a model) may
  // carry any bytes: what is not UTF-8 goes out as U+FFFD.
  if (!is_valid_utf8(line)) line = to_valid_utf8(line);
  line.push_back('\n');
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

CaptionEventSink stdout_event_sink() {
  return [](const CaptionEvent& event) { write_event_line(output_mutex(), event); };
}

}  // namespace captions
