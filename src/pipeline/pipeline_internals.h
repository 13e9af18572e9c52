#pragma once

#include "asr_runtime/asr_runtime.h"
#include "pipeline/captions_pipeline.h"

namespace captions {

// Access to the pipeline's parts for diagnostics and tests only.
struct PipelineInternals {
  static const AsrRuntime& asr(const CaptionsPipeline& pipeline);
  // For switches set before start (asr_runtime_internals.h).
  static AsrRuntime& asr(CaptionsPipeline& pipeline);
  // Drafts are off: the source language is one the streaming recogniser
  // does not cover.
  static bool source_language_unsupported(const CaptionsPipeline& pipeline);
};

}  // namespace captions
