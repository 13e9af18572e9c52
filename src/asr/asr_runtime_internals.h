#pragma once

#include "asr/asr_runtime.h"
#include "asr/asr_runtime_state.h"

namespace captions {

// Switches that are not part of the runtime's behaviour, for measurements
// only.
struct AsrRuntimeInternals {
  // With the checks off, an unusable model file can end the process.
  static void set_model_checks(AsrRuntime& runtime, bool enabled) {
    runtime.impl_->check_models = enabled;
  }
};

}  // namespace captions
