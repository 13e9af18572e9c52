/*
 * Reports whether the engine could start with a given configuration, without loading a model.
 * check_models takes the paths and the used or unused state of each role from the same
 * configuration helpers, passes each role through check_role, and combines their blocks_start
 * flags into can_start. The llama-server is probed separately and only reported.
 * format_models_check turns the result into text, and run_check_models prints it and derives the
 * exit code.
 */
#include "app/check_models.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "model_check/model_files.h"
#include "model_check/onnx_model_checks.h"
#include "pipeline/model_layout.h"
#include "servers/llama_server_binary.h"

namespace captions {

namespace {

bool exists(const std::string& path) {
  // The error_code overload makes a failed lookup, such as one in an unreadable folder, count as
  // absent instead of throwing.
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// What llama-server would refuse before loading anything.
bool check_gguf_file(const std::string& path, std::string* error) {
  std::error_code ec;
  // A directory with the model's name passes exists(), so it has to be refused here.
  if (!std::filesystem::is_regular_file(path, ec)) {
    *error = path + ": not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  // A file shorter than four bytes fails this read, so an empty file is reported as unreadable
  // rather than as the wrong format.
  if (!in.read(magic, sizeof magic)) {
    *error = path + ": cannot read the GGUF header";
    return false;
  }
  if (std::string(magic, sizeof magic) != "GGUF") {
    *error = path + ": not a GGUF file";
    return false;
  }
  return true;
}

// `files_present` says whether everything the role needs is on disk;
// `check` runs only then.
template <typename Check>
ModelRoleCheck check_role(std::string role, std::string path, bool files_present, bool used,
                          bool required, Check check) {
  ModelRoleCheck r;
  r.role = std::move(role);
  if (!files_present) {
    // For a role made of several files the path is their folder. It is still shown when the folder
    // exists but one file in it is absent, so the line can read "missing" beside a real path.
    r.path = exists(path) ? path : std::string();
    r.verdict = !used ? "not used" : required ? "missing" : "not found";
    // An absent optional model never blocks a start, whereas an invalid one further down does so
    // whenever it is used.
    r.blocks_start = used && required;
    return r;
  }
  r.path = std::move(path);
  std::string why;
  // The check also runs for files the configuration does not use, so an unused role can still come
  // out as "ok" or "invalid"; "not used" means its files are absent as well.
  if (check(&why)) {
    r.verdict = "ok";
  } else {
    r.verdict = "invalid";
    r.reason = why;
    r.blocks_start = used;
  }
  return r;
}

// The server a start would run, and whether it runs at all. A server that
// a start would not need is looked for but not run.
ModelRoleCheck check_server_binary(const EngineConfig& config, bool used) {
  ModelRoleCheck r;
  r.role = kLlamaServerName;
  std::string not_found;
  // The search comes before the test of `used`, so the report can name the binary even when no
  // server is needed.
  r.path = find_llama_server(config.llama_bin, llama_server_places(), &not_found);
  if (!used) {
    r.verdict = "not used";
  } else if (r.path.empty()) {
    r.verdict = "missing";
    // The probe runs only in this branch, once a path is known and a server is needed.
    r.reason = not_found;
  } else if (const LlamaServerProbe probe = probe_llama_server(r.path, config.llama_lib_dir); probe.runs) {
    r.verdict = "ok";
    r.reason = probe.version;
  } else {
    r.verdict = "invalid";
    r.reason = probe.problem + "; a run with --server-log DIR keeps the server's output";
  }
  return r;
}

bool all_exist(std::initializer_list<const std::string*> paths) {
  for (const std::string* p : paths) {
    if (!exists(*p)) return false;
  }
  return true;
}

}  // namespace

ModelsCheck check_models(const EngineConfig& config) {
  const AsrRuntimeConfig init = asr_runtime_config(config);
  const AsrPaths& paths = init.paths;
  ModelsCheck out;

  // The lambdas here capture by reference, which holds because check_role calls them before it
  // returns.
  out.roles.push_back(check_role("vad", paths.vad_model_path, exists(paths.vad_model_path), true,
                                 true, [&](std::string* why) {
                                   return check_silero_vad_model(paths.vad_model_path, why);
                                 }));

  const XasrModelFiles xasr = xasr_model_files(paths.xasr_model_dir);
  out.roles.push_back(check_role(
      "streaming recogniser", paths.xasr_model_dir,
      all_exist({&xasr.encoder, &xasr.decoder, &xasr.joiner, &xasr.tokens}), true, true,
      [&](std::string* why) { return check_streaming_transducer_model(xasr, false, why); }));

  const Qwen3AsrModelFiles qwen = qwen3_asr_model_files(paths.qwen06b_model_dir);
  out.roles.push_back(check_role(
      "offline recogniser", paths.qwen06b_model_dir,
      all_exist({&qwen.conv_frontend, &qwen.encoder, &qwen.decoder, &qwen.tokenizer}),
      init.load_qwen06b, true,
      [&](std::string* why) { return check_qwen3_asr_model(qwen, why); }));

  // The speaker models are optional; segmentation is loaded only with an
  // embedding model.
  const std::string& embedding = paths.speaker_embedding_model_path;
  ModelRoleCheck embedding_check = check_role(
      "speaker embedding", embedding, exists(embedding), config.enable_diarization, false,
      [&](std::string* why) { return check_speaker_embedding_model(embedding, why); });
  // Read before the move below, which leaves embedding_check without a dependable verdict. "ok"
  // describes only the file and can occur with diarization off, so the segmentation role tests
  // enable_diarization again.
  const bool embedding_loads = embedding_check.verdict == "ok";
  out.roles.push_back(std::move(embedding_check));
  const std::string& segmentation = paths.segmentation_model_path;
  out.roles.push_back(check_role(
      "segmentation", segmentation, exists(segmentation),
      config.enable_diarization && embedding_loads, false,
      [&](std::string* why) { return check_speaker_segmentation_model(segmentation, why); }));

  const std::string models = config.models_dir;
  const auto gguf_role = [&](const char* role, const char* name, bool used) {
    const std::string path = (std::filesystem::path(models) / name).string();
    return check_role(role, path, exists(path), used, true,
                      [&](std::string* why) { return check_gguf_file(path, why); });
  };
  // A server spec exists only when this configuration would start that server, so its presence
  // decides whether the GGUF files count as used. The high tier needs both its model and its
  // projector, and either server makes the binary necessary.
  const bool translation_server = translation_server_spec(config).has_value();
  const bool high_server = asr_high_server_spec(config).has_value();
  out.roles.push_back(gguf_role("translation model", kTranslationModelFile, translation_server));
  out.roles.push_back(gguf_role("high-tier model", kAsrHighModelFile, high_server));
  out.roles.push_back(gguf_role("high-tier projector", kAsrHighMmprojFile, high_server));
  out.server = check_server_binary(config, translation_server || high_server);

  out.can_start = true;
  // A single blocking role is enough to clear can_start; the loop still only reads the roles, so
  // their order does not matter.
  for (const ModelRoleCheck& r : out.roles) out.can_start = out.can_start && !r.blocks_start;
  return out;
}

std::string format_models_check(const ModelsCheck& check, const EngineConfig& config) {
  const auto line = [](const ModelRoleCheck& r) {
    std::string text = r.role + '\t' + (r.path.empty() ? "missing" : r.path) + '\t' + r.verdict;
    // With "ok" the reason is extra information, such as the server's version, and goes in
    // parentheses; otherwise it explains the verdict after a colon.
    if (!r.reason.empty()) text += (r.verdict == "ok" ? " (" + r.reason + ")" : ": " + r.reason);
    return text;
  };
  std::string text;
  for (const ModelRoleCheck& r : check.roles) {
    text += line(r);
    // check_role blocks on each invalid model that is used, so an invalid role that does not block
    // is one this run leaves alone.
    if (r.verdict == "invalid" && !r.blocks_start) text += " (not loaded by this run)";
    text += '\n';
  }
  text += line(check.server) + '\n';
  text += std::string(is_high_tier(config) ? "high" : "standard") + " tier: " +
          (check.can_start ? "can start" : "cannot start") + '\n';
  return text;
}

int run_check_models(const EngineConfig& config) {
  const ModelsCheck check = check_models(config);
  std::cout << format_models_check(check, config) << std::flush;
  return check.can_start ? 0 : 1;
}

}  // namespace captions
