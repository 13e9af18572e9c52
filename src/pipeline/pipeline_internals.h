#pragma once

#include "pipeline/captions_pipeline.h"
#include "pipeline/pipeline_impl.h"

namespace captions {

// State that is not part of the pipeline's interface, for tests only.
struct PipelineInternals {
  // Drafts are off: the source language is one the streaming recogniser
  // does not cover.
  static bool source_language_unsupported(const CaptionsPipeline& pipeline) {
    return pipeline.impl_->source_lang_unsupported;
  }
};

}  // namespace captions
