#pragma once

#include <optional>
#include <string>
#include <vector>

#include "asr/asr_types.h"
#include "asr_runtime/asr_runtime.h"
#include "servers/llama_server_spec.h"

// Where each model of an engine run lives inside the models directory, and
// what the run loads: the speech runtime's paths and init arguments and the
// launch specifications of the two model servers.
namespace captions {

struct EngineConfig;

inline constexpr const char* kVadModelFile = "silero_vad_v5.onnx";
inline constexpr const char* kTranslationModelFile = "Hy-MT2-1.8B-Q4_K_M.gguf";
inline constexpr const char* kAsrHighModelFile = "Qwen3-ASR-1.7B-Q8_0.gguf";
inline constexpr const char* kAsrHighMmprojFile = "mmproj-Qwen3-ASR-1.7B-Q8_0.gguf";
inline constexpr int kModelServerReadyTimeoutMs = 45000;

// `models_dir`/`name` when that is a directory; else the first directory
// entry (links followed) whose name begins with `prefix`; else
// `models_dir`/`name` anyway, so the runtime reports the missing files.
std::string resolve_model_dir(const std::string& models_dir, const std::string& name,
                              const std::string& prefix);

// The speaker-embedding model file, or empty when there is none.
std::string find_speaker_embedding_model(const std::string& models_dir);
// The pyannote segmentation model file, or empty when there is none.
std::string find_segmentation_model(const std::string& models_dir);

// Exactly "high" (case-sensitive) selects the high-accuracy tier.
bool is_high_tier(const EngineConfig& config);

// Speaker paths are searched for only with diarization on.
AsrPaths resolve_asr_paths(const EngineConfig& config);

// The speech runtime's configuration for this run.
AsrRuntimeConfig asr_runtime_config(const EngineConfig& config);

// The translation server, unless translation is off or the embedding program
// supplied its own backend.
std::optional<LlamaServerSpec> translation_server_spec(const EngineConfig& config);
// The high-accuracy speech server: high tier with refinement on only.
std::optional<LlamaServerSpec> asr_high_server_spec(const EngineConfig& config);

}  // namespace captions
