#pragma once

// The engine's public interface for a program that embeds it:
//
//   #include <tallowin/engine.h>
//
// and link the CMake target tallowin::engine. CaptionsPipeline takes live
// 16 kHz audio and reports drafts, finals, translations and speaker labels
// through an event sink; run_engine is the whole command-line program (WAV
// mode, stdio mode) as a function; decode_wav_16k_mono reads a WAV file's
// bytes into the samples the pipeline takes.

#include "app/entry.h"
#include "common/version.h"
#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"
#include "protocol/pipeline_status.h"
#include "servers/server_state.h"
#include "translation/glossary.h"
#include "translation/translation_backend.h"
#include "wav/wav_reader.h"
