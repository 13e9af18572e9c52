#include "pipeline/model_layout.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/thread_count.h"
#include "protocol/engine_config.h"
#include "servers/server_log.h"

namespace captions {
namespace {

namespace fs = std::filesystem;

std::string join(const std::string& dir, const std::string& name) {
  return (fs::path(dir) / name).string();
}

bool is_directory(const std::string& path) {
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
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (take(*it)) return it->path().string();
  }
  return {};
}

LlamaServerSpec server_spec(const EngineConfig& config, std::string_view role, std::string model_path,
                            std::string mmproj_path, int port, int cache_ram_mib) {
  LlamaServerSpec spec;
  spec.binary_path = config.llama_bin;
  spec.library_dir = config.llama_lib_dir;
  spec.log_path = server_log_path(config.server_log_dir, role);
  spec.model_path = std::move(model_path);
  spec.mmproj_path = std::move(mmproj_path);
  spec.supervisor_path = config.engine_exe_path;
  spec.port = port;
  spec.threads = usable_thread_count(config.threads);
  spec.ctx_size = 2048;
  spec.gpu_layers = config.gpu_layers;
  spec.cache_ram_mib = cache_ram_mib;
  return spec;
}

}  // namespace

std::string resolve_model_dir(const std::string& models_dir, const std::string& name,
                              const std::string& prefix) {
  std::string candidate = join(models_dir, name);
  if (is_directory(candidate)) return candidate;
  // directory_entry::is_directory follows links and stats entries whose
  // type the listing leaves open.
  std::string found = first_entry(models_dir, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && entry.path().filename().string().starts_with(prefix);
  });
  return found.empty() ? candidate : found;
}

std::string find_speaker_embedding_model(const std::string& models_dir) {
  if (!is_directory(models_dir)) return {};
  for (const char* name :
       {"3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx", "speaker_embedding.onnx"}) {
    std::string path = join(models_dir, name);
    if (is_regular_file(path)) return path;
  }
  return first_entry(models_dir, [](const fs::directory_entry& entry) {
    std::error_code ec;
    const std::string file = entry.path().filename().string();
    return entry.is_regular_file(ec) && file.starts_with("3dspeaker_") && file.ends_with(".onnx");
  });
}

std::string find_segmentation_model(const std::string& models_dir) {
  if (!is_directory(models_dir)) return {};
  static const char* const kCandidates[] = {
      "sherpa-onnx-pyannote-segmentation-3-0/model.int8.onnx",
      "sherpa-onnx-pyannote-segmentation-3-0/model.onnx",
      "pyannote-segmentation-3-0/model.int8.onnx",
      "pyannote-segmentation-3-0/model.onnx",
      "pyannote_segmentation_3_0.int8.onnx",
      "pyannote_segmentation.onnx",
  };
  for (const char* candidate : kCandidates) {
    std::string path = join(models_dir, candidate);
    if (is_regular_file(path)) return path;
  }
  return {};
}

bool is_high_tier(const EngineConfig& config) { return config.tier == "high"; }

AsrPaths resolve_asr_paths(const EngineConfig& config) {
  const std::string& dir = config.models_dir;
  AsrPaths paths;
  paths.vad_model_path = join(dir, kVadModelFile);
  paths.xasr_model_dir = resolve_model_dir(dir, "x-asr-480ms", "sherpa-onnx-x-asr-480ms");
  paths.qwen06b_model_dir = resolve_model_dir(dir, "qwen3-asr-0.6b", "sherpa-onnx-qwen3-asr-0.6B");
  if (config.enable_diarization) {
    paths.speaker_embedding_model_path = find_speaker_embedding_model(dir);
    paths.segmentation_model_path = find_segmentation_model(dir);
  }
  return paths;
}

AsrRuntimeConfig asr_runtime_config(const EngineConfig& config) {
  AsrRuntimeConfig args;
  args.paths = resolve_asr_paths(config);
  args.threads = config.threads;
  args.hotwords = config.hotwords;
  args.load_qwen06b = config.enable_refinement && !is_high_tier(config);
  // With refinement on, the streaming text is only a draft of what the
  // finished utterance is re-recognised into, so it is cut at short pauses;
  // otherwise it is final and may run much longer.
  args.rule2_trailing_silence_s = config.enable_refinement ? 0.55f : 1.2f;
  args.rule3_utterance_length_s = config.enable_refinement ? 20.0f : 300.0f;
  return args;
}

std::optional<LlamaServerSpec> translation_server_spec(const EngineConfig& config) {
  if (!config.enable_translation || config.translation_backend) return std::nullopt;
  return server_spec(config, kTranslationServerRole, join(config.models_dir, kTranslationModelFile), "",
                     config.mt_port, 512);
}

std::optional<LlamaServerSpec> asr_high_server_spec(const EngineConfig& config) {
  if (!is_high_tier(config) || !config.enable_refinement) return std::nullopt;
  return server_spec(config, kAsrHighServerRole, join(config.models_dir, kAsrHighModelFile),
                     join(config.models_dir, kAsrHighMmprojFile), config.asr_high_port, 0);
}

}  // namespace captions
