#pragma once

#include "protocol/engine_config.h"
#include "pipeline/model_layout.h"

namespace captions {

// What one engine run does, as the parts of the pipeline see it: fixed by
// `start`, the same for the whole run.
struct RunOptions {
  bool translation = false;
  bool refinement = false;
  bool diarization = false;
  bool report_dropped = false;
  bool high_tier = false;
};

inline RunOptions run_options(const EngineConfig& config) {
  return {config.enable_translation, config.enable_refinement, config.enable_diarization,
          config.report_dropped, is_high_tier(config)};
}

}  // namespace captions
