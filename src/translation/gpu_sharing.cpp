/*
 * Forwards each call to the one process-wide GpuGate, so speech synthesis contends for the same
 * turns as translations without seeing the gate's type.
 */
#include "translation/gpu_sharing.h"

#include "translation/gpu_gate.h"

namespace captions {

bool acquire_gpu_for_tts(int timeout_ms) { return GpuGate::instance().acquire_for_tts(timeout_ms); }

void release_gpu_for_tts() { GpuGate::instance().release(); }

bool yield_gpu_to_translation(int timeout_ms) {
  return GpuGate::instance().yield_to_translation(timeout_ms);
}

bool tts_should_yield_gpu(std::int64_t elapsed_ms) {
  return GpuGate::instance().tts_should_yield(elapsed_ms);
}

}  // namespace captions
