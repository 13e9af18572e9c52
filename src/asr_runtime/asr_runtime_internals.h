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
  // Off: every block reads the streaming text and endpoint, and the VAD
  // sees every window of digital silence, as a reference.
  static void set_skip_unchanged(AsrRuntime& runtime, bool enabled) {
    runtime.impl_->skip_unchanged = enabled;
  }
  // 16 kHz samples of digital silence the VAD was spared.
  static std::int64_t vad_skipped_samples(const AsrRuntime& runtime) {
    return runtime.impl_->vad_skipped_samples;
  }
  // Blocks of digital silence the streaming recogniser was spared.
  static std::int64_t recognizer_skipped_blocks(const AsrRuntime& runtime) {
    return runtime.impl_->recognizer_zeros.blocks_skipped_total();
  }
};

}  // namespace captions
