#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "asr/asr_types.h"
#include "asr_runtime/asr_runtime.h"
#include "model_check/model_catalogue.h"
#include "servers/llama_server_spec.h"

// What an engine run loads from its models folder, as the model catalogue
// lays the folder out: the speech runtime's paths and init arguments and the
// launch specifications of the two model servers.
namespace captions {

struct EngineConfig;

// `models_dir`/`name` when that is a directory; else the first directory
// entry (links followed) whose name begins with `prefix`; else
// `models_dir`/`name` anyway, so the runtime reports the missing files.
std::string resolve_model_dir(const std::string& models_dir, std::string_view name, std::string_view prefix);

// Where `role`'s model is in `models_dir`, found as its catalogue entry says;
// empty when a searched-for model is not there.
std::string find_model(const std::string& models_dir, ModelRole role);

// Exactly "high" (case-sensitive) selects the high-accuracy tier.
bool is_high_tier(const EngineConfig& config);

// Whether a start with `config` uses `role`'s model; one that loads only
// with another model (`loads_with`) loads when that one loads as well.
bool start_loads(const EngineConfig& config, ModelRole role);

// Where a start takes `role`'s model from; empty for a searched-for model
// the start does not use.
std::string start_model_path(const EngineConfig& config, ModelRole role);

AsrPaths resolve_asr_paths(const EngineConfig& config);

// The speech runtime's configuration for this run.
AsrRuntimeConfig asr_runtime_config(const EngineConfig& config);

// The translation server, unless translation is off or the embedding program
// supplied its own backend.
std::optional<LlamaServerSpec> translation_server_spec(const EngineConfig& config);
// The high-accuracy speech server: high tier with refinement on only.
std::optional<LlamaServerSpec> asr_high_server_spec(const EngineConfig& config);
// Whether those specs have a value, without building them.
bool starts_translation_server(const EngineConfig& config);
bool starts_asr_high_server(const EngineConfig& config);

}  // namespace captions
