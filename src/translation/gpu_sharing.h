#pragma once

#include <cstdint>

namespace captions {

// The speech-synthesis side of the process-wide GPU gate, for an embedding
// program's text-to-speech engine (the pipeline's public members forward
// here). All run on the caller's thread.

// Waits up to `timeout_ms` for the GPU, letting at most one waiting
// translation go first. False on time-out.
bool acquire_gpu_for_tts(int timeout_ms);

// The speech synthesis no longer uses the GPU.
void release_gpu_for_tts();

// Gives the GPU up to waiting translations, then acquires it again.
bool yield_gpu_to_translation(int timeout_ms);

// Whether synthesis that has held the GPU for `elapsed_ms` should pause and
// yield to a waiting translation.
bool tts_should_yield_gpu(std::int64_t elapsed_ms);

}  // namespace captions
