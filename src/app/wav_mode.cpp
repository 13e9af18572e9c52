#include "app/wav_mode.h"

namespace captions {

// Placeholder until the WAV reader lands.
int run_wav_mode(const EngineConfig&, const RunSettings&, const std::string&) { return 1; }

}  // namespace captions
