/*
 * Turns an engine configuration into what a run loads: model paths, the speech runtime's arguments
 * and the launch specifications of two servers. A role's catalogue entry says how its model is
 * looked up and what it is used for, and start_uses checks that use against the configuration.
 * Lookups read the disk but report no errors; a missing model shows as an empty path or as one
 * that does not exist.
 */
#include "pipeline/model_layout.h"

#include <filesystem>
#include <system_error>

#include "common/thread_count.h"
#include "protocol/engine_config.h"
#include "protocol/engine_options.h"
#include "servers/server_log.h"

namespace captions {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).string(); }

bool is_directory(const std::string& path) {
  // The error code keeps the query from throwing; a path that is missing or cannot be examined
  // counts as no directory.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Visits the entries of `dir` in listing order until `take` returns true;
// returns that entry's full path, or empty. Entries that cannot be examined
// are skipped; a listing error ends the walk.
template <typename Take>
std::string first_entry(const std::string& dir, Take take) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // increment(ec) reports a failure through ec, where ++ would throw. A folder that cannot be
  // opened sets ec at once and the loop never runs.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (take(*it)) return it->path().string();
  }
  return {};
}

// Exact names are tried first, in catalogue order, so an earlier name wins over a later one. Only
// then is the folder scanned, and among several matches the first listed wins, an order the file
// system does not fix.
std::string search_model_file(const std::string& models_dir, const ModelEntry& entry) {
  if (!is_directory(models_dir)) return {};
  for (const std::string& name : entry.names) {
    std::string path = join(models_dir, name);
    if (is_regular_file(path)) return path;
  }
  // Every file name starts with an empty prefix, so without this check the scan would select by
  // suffix alone.
  if (entry.listing_prefix.empty()) return {};
  return first_entry(models_dir, [&](const fs::directory_entry& listed) {
    std::error_code ec;
    const std::string file = listed.path().filename().string();
    return listed.is_regular_file(ec) && file.starts_with(entry.listing_prefix) &&
           file.ends_with(entry.listing_suffix);
  });
}

// With refinement on, the high tier uses the speech server and any other tier uses the standard
// refinement model, so a run never has both. With refinement off it has neither.
bool start_uses(const EngineConfig& config, ModelUse use) {
  switch (use) {
    case ModelUse::kAlways:
      return true;
    case ModelUse::kStandardTierRefinement:
      return config.enable_refinement && !is_high_tier(config);
    case ModelUse::kSpeakers:
      return config.enable_diarization;
    case ModelUse::kTranslationServer:
      return config.enable_translation && !config.translation_backend;
    case ModelUse::kHighTierServer:
      return is_high_tier(config) && config.enable_refinement;
  }
  return false;
}

std::optional<LlamaServerSpec> server_spec(const EngineConfig& config, const ModelServerRun& run,
                                           std::string_view log_role, int port) {
  // Checked before any path is looked up, so a server this run does not need costs no search of
  // the models folder.
  if (!start_loads(config, run.model)) return std::nullopt;
  LlamaServerSpec spec;
  spec.binary_path = config.llama_bin;
  spec.library_dir = config.llama_lib_dir;
  spec.log_path = server_log_path(config.server_log_dir, log_role);
  spec.binary_setting = option_and_member(&EngineConfig::llama_bin);
  spec.log_setting = option_and_member(&EngineConfig::server_log_dir);
  spec.model_path = start_model_path(config, run.model);
  if (run.projector) spec.mmproj_path = start_model_path(config, *run.projector);
  spec.supervisor_path = config.engine_exe_path;
  spec.port = port;
  spec.threads = usable_thread_count(config.threads);
  spec.gpu_layers = config.gpu_layers;
  spec.cache_ram_mib = run.cache_ram_mib;
  return spec;
}

}  // namespace

std::string resolve_model_dir(const std::string& models_dir, std::string_view name, std::string_view prefix) {
  std::string candidate = join(models_dir, name);
  // The exact name goes first, so another folder that merely shares the prefix cannot take its
  // place.
  if (is_directory(candidate)) return candidate;
  // directory_entry::is_directory follows links and stats entries whose
  // type the listing leaves open.
  std::string found = first_entry(models_dir, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && entry.path().filename().string().starts_with(prefix);
  });
  return found.empty() ? candidate : found;
}

// Only a kSearch role yields an empty path for a missing model. kFile joins the path without
// looking at the disk, and kFolder may fall back to a folder that does not exist. Both take
// names.front(), so their catalogue entries need at least one name.
std::string find_model(const std::string& models_dir, ModelRole role) {
  const ModelEntry& entry = model_entry(role);
  switch (entry.lookup) {
    case ModelLookup::kFile:
      return join(models_dir, entry.names.front());
    case ModelLookup::kFolder:
      return resolve_model_dir(models_dir, entry.names.front(), entry.listing_prefix);
    case ModelLookup::kSearch:
      return search_model_file(models_dir, entry);
  }
  return {};
}

bool is_high_tier(const EngineConfig& config) { return config.tier == kHighTier; }

bool start_loads(const EngineConfig& config, ModelRole role) { return start_uses(config, model_entry(role).use); }

std::string start_model_path(const EngineConfig& config, ModelRole role) {
  // Empty speaker paths are how the runtime is told to load no speaker model.
  if (model_entry(role).lookup == ModelLookup::kSearch && !start_loads(config, role)) return {};
  // Roles with another lookup get a path even when the start does not load them, so a filled-in
  // path does not mean the model is used; ask start_loads for that.
  return find_model(config.models_dir, role);
}

AsrPaths resolve_asr_paths(const EngineConfig& config) {
  AsrPaths paths;
  paths.vad_model_path = start_model_path(config, ModelRole::kVad);
  paths.xasr_model_dir = start_model_path(config, ModelRole::kStreamingRecogniser);
  paths.qwen06b_model_dir = start_model_path(config, ModelRole::kOfflineRecogniser);
  paths.speaker_embedding_model_path = start_model_path(config, ModelRole::kSpeakerEmbedding);
  paths.segmentation_model_path = start_model_path(config, ModelRole::kSpeakerSegmentation);
  return paths;
}

AsrRuntimeConfig asr_runtime_config(const EngineConfig& config) {
  AsrRuntimeConfig args;
  args.paths = resolve_asr_paths(config);
  args.threads = config.threads;
  args.hotwords = config.hotwords;
  args.load_qwen06b = start_loads(config, ModelRole::kOfflineRecogniser);
  // With refinement on, the streaming text is only a draft that is recognised again from its
  // audio. With it off, that text becomes the caption, so the endpoints follow other rules.
  const EndpointRules rules = config.enable_refinement ? kDraftEndpointRules : kFinalTextEndpointRules;
  args.rule2_trailing_silence_s = rules.trailing_silence_s;
  args.rule3_utterance_length_s = rules.utterance_length_s;
  return args;
}

std::optional<LlamaServerSpec> translation_server_spec(const EngineConfig& config) {
  return server_spec(config, kTranslationServerRun, kTranslationServerRole, config.mt_port);
}

std::optional<LlamaServerSpec> asr_high_server_spec(const EngineConfig& config) {
  return server_spec(config, kHighTierServerRun, kAsrHighServerRole, config.asr_high_port);
}

// Must test the same role as server_spec does, which is why both take it from
// kTranslationServerRun; otherwise this answer and the spec could disagree.
bool starts_translation_server(const EngineConfig& config) {
  return start_loads(config, kTranslationServerRun.model);
}

bool starts_asr_high_server(const EngineConfig& config) { return start_loads(config, kHighTierServerRun.model); }

}  // namespace captions
