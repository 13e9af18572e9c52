/*
 * Passes events to the sink while holding the mutex, so a sink must not call back into the
 * channel.
 */
#include "pipeline/event_channel.h"

#include <utility>

namespace captions {

void EventChannel::replace_sink(CaptionEventSink sink) {
  // Declared before the lock, so it outlives it: locals are destroyed in reverse order.
  CaptionEventSink old;
  std::lock_guard<std::mutex> lock(mutex_);
  old = std::exchange(sink_, std::move(sink));
}

void EventChannel::emit(CaptionEvent event) {
  if (event.ts_ms() == 0) event.set_ts_ms(wall_clock_ms());
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_) sink_(event);
}

void EventChannel::emit_error(const std::string& code, const std::string& message) {
  emit(ErrorEvent{.code = code, .message = message});
}

}  // namespace captions
