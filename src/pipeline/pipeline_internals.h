#pragma once

#include "asr/asr_runtime.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// Access to the pipeline's parts for diagnostics and tests only.
struct CaptionsPipelineInternals {
  static const AsrRuntime& asr(const CaptionsPipeline& pipeline);
};

}  // namespace captions
