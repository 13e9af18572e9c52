#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/model_layout.h"

namespace captions {

// Loads the speech models of a start on a thread of its own, so that the
// model servers can come up meanwhile. The destructor waits for the load.
class SpeechModelLoad {
 public:
  // Starts loading into `asr` (on the calling thread when no thread can be
  // started); `asr` must not be touched until wait() returned.
  SpeechModelLoad(AsrRuntime& asr, AsrRuntimeConfig args);
  SpeechModelLoad(const SpeechModelLoad&) = delete;
  SpeechModelLoad& operator=(const SpeechModelLoad&) = delete;

  // Already known to have failed (the load may still be running otherwise).
  bool failed() const { return failed_; }
  // Waits for the load; true when the models loaded, else the reason in `error`.
  bool wait(std::string* error);

 private:
  void load();

  AsrRuntime& asr_;
  const AsrRuntimeConfig args_;
  std::atomic<bool> failed_{false};
  bool loaded_ = false;
  std::string error_;
  std::jthread thread_;  // last: it runs with everything above in place
};

}  // namespace captions
