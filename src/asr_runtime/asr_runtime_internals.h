#pragma once

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_state.h"

namespace captions {

// Switches that are not part of the runtime's behaviour, for measurements
// only.
struct AsrRuntimeInternals {
  // With the checks off, an unusable model file can end the process.
  static void set_model_checks(AsrRuntime& runtime, bool enabled) {
    runtime.impl_->check_models = enabled;
  }
  // Off: every block reads the streaming text and endpoint, and the VAD and
  // the streaming recogniser hear every sample, as a reference.
  static void set_fast_paths(AsrRuntime& runtime, bool enabled) {
    runtime.impl_->skip_unchanged = enabled;
  }
  // Off: the VAD hears every window while the recogniser may still rest.
  static void set_vad_rests(AsrRuntime& runtime, bool enabled) {
    runtime.impl_->vad_may_rest = enabled;
  }
  // 512-sample windows the VAD rested through, and blocks the streaming
  // recogniser did not hear, since the runtime was created.
  static std::int64_t vad_windows_rested(const AsrRuntime& runtime) {
    return runtime.impl_->vad_windows_rested;
  }
  static std::int64_t recognizer_blocks_rested(const AsrRuntime& runtime) {
    return runtime.impl_->recognizer_blocks_rested;
  }
  // Whether the recogniser's chunk layout is known (it can rest at all).
  static bool recognizer_can_rest(const AsrRuntime& runtime) {
    return runtime.impl_->schedule.usable();
  }
};

}  // namespace captions
