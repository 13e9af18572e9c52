/*
 * Runs the runtime's init once, on a thread or inline as a fallback, and hands the result over
 * through the join in wait().
 */
#include "pipeline/speech_model_load.h"

#include <system_error>
#include <utility>

namespace captions {

SpeechModelLoad::SpeechModelLoad(AsrRuntime& asr, AsrRuntimeConfig args) : asr_(asr), args_(std::move(args)) {
  try {
    thread_ = std::jthread([this] { load(); });
  } catch (const std::system_error&) {
    load();  // no overlap, but the start goes on
  }
}

void SpeechModelLoad::load() {
  // loaded_ and error_ are plain fields, readable elsewhere only after the join; failed_ is atomic
  // so it can be polled earlier.
  loaded_ = asr_.init(args_, &error_);
  if (!loaded_) failed_ = true;
}

bool SpeechModelLoad::wait(std::string* error) {
  if (thread_.joinable()) thread_.join();
  if (!loaded_ && error != nullptr) *error = error_;
  return loaded_;
}

}  // namespace captions
