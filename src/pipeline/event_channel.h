#pragma once

#include <mutex>
#include <string>

#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// The one way out for the events of a run, from any thread: each is
// completed (its time stamped when it has none) and handed to the sink under
// the channel's lock, so events reach the sink one at a time, in the order
// each thread emitted them.
class EventChannel {
 public:
  // The old sink is destroyed outside the lock.
  void replace_sink(CaptionEventSink sink);
  void emit(CaptionEvent event);
  void emit_error(const std::string& code, const std::string& message);

 private:
  std::mutex mutex_;
  CaptionEventSink sink_;
};

}  // namespace captions
