/*
 * Reports whether a start with this configuration could load its models. Each catalogue entry is
 * checked at the path a start would use, and the outcome holds both a verdict for the reader and a
 * flag saying whether it stops the start. Results gather in catalogue order because a later entry
 * may depend on the verdict of an earlier one. The server binary is examined last, then the whole
 * result becomes text and an exit code.
 */
#include "app/check_models.h"

#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "model_check/model_catalogue.h"
#include "pipeline/model_layout.h"
#include "protocol/engine_options.h"
#include "servers/llama_server_binary.h"

namespace captions {

namespace {

// The error_code overload keeps a path that cannot be examined from throwing; it counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// A folder model is there when everything it must hold is.
bool files_present(const ModelEntry& entry, const std::string& path) {
  if (!exists(path)) return false;
  for (const ModelFolderFile& file : entry.files) {
    if (!file.optional && !exists((std::filesystem::path(path) / file.name).string())) return false;
  }
  return true;
}

// The entry's files are checked only when all of them are on disk.
ModelRoleCheck check_role(const ModelEntry& entry, std::string path, bool used) {
  ModelRoleCheck r;
  r.role = entry.label;
  const bool required = !entry.optional;
  if (!files_present(entry, path)) {
    // A folder that exists but lacks a required file keeps its path here, so the report shows
    // where to look.
    r.path = exists(path) ? path : std::string();
    r.verdict = !used ? "not used" : required ? "missing" : "not found";
    r.blocks_start = used && required;
    return r;
  }
  r.path = std::move(path);
  std::string why;
  if (entry.check(r.path, &why)) {
    r.verdict = "ok";
  } else {
    r.verdict = "invalid";
    r.reason = why;
    // Unlike a missing entry, an invalid one blocks the start even when it is optional, as long as
    // this run uses it.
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
  r.path = find_llama_server(config.llama_bin, llama_server_places(), &not_found,
                             option_and_member(&EngineConfig::llama_bin));
  if (!used) {
    r.verdict = "not used";
  } else if (r.path.empty()) {
    r.verdict = "missing";
    r.reason = not_found;
  } else if (const LlamaServerProbe probe = probe_llama_server(r.path, config.llama_lib_dir); probe.runs) {
    r.verdict = "ok";
    r.reason = probe.version;
  } else {
    r.verdict = "invalid";
    r.reason = probe.problem + "; a run with " + option_with_value(&EngineConfig::server_log_dir) +
               " keeps the server's output";
  }
  return r;
}

// The verdict on a role checked before.
std::string_view verdict_on(const ModelsCheck& check, ModelRole role) {
  for (const ModelRoleCheck& r : check.roles) {
    if (r.role == model_entry(role).label) return r.verdict;
  }
  // A role not checked yet gives an empty verdict, which never equals "ok". The view points into
  // `check`, so use it before `roles` grows.
  return {};
}

}  // namespace

ModelsCheck check_models(const EngineConfig& config) {
  ModelsCheck out;
  for (const ModelEntry& entry : model_catalogue()) {
    bool used = start_loads(config, entry.role);
    // If the entry named by loads_with is "missing", this one becomes unused: its own absent files
    // then read "not used" and do not block the start.
    if (entry.loads_with) used = used && verdict_on(out, *entry.loads_with) == "ok";
    out.roles.push_back(check_role(entry, start_model_path(config, entry.role), used));
  }
  out.server = check_server_binary(config, starts_translation_server(config) || starts_asr_high_server(config));
  out.can_start = true;
  for (const ModelRoleCheck& r : out.roles) out.can_start = out.can_start && !r.blocks_start;
  return out;
}

std::string format_models_check(const ModelsCheck& check, const EngineConfig& config) {
  const auto line = [](const ModelRoleCheck& r) {
    // The second column depends on the path alone, so an unused model that is absent prints
    // "missing", then "not used".
    std::string text = r.role + '\t' + (r.path.empty() ? "missing" : r.path) + '\t' + r.verdict;
    if (!r.reason.empty()) text += (r.verdict == "ok" ? " (" + r.reason + ")" : ": " + r.reason);
    return text;
  };
  std::string text;
  for (const ModelRoleCheck& r : check.roles) {
    text += line(r);
    // An invalid entry without blocks_start is one this run does not use, so the note explains why
    // the tier may still start.
    if (r.verdict == "invalid" && !r.blocks_start) text += " (not loaded by this run)";
    text += '\n';
  }
  text += line(check.server) + '\n';
  text += std::string(is_high_tier(config) ? kHighTier : kStandardTier) + " tier: " +
          (check.can_start ? "can start" : "cannot start") + '\n';
  return text;
}

int run_check_models(const EngineConfig& config) {
  const ModelsCheck check = check_models(config);
  std::cout << format_models_check(check, config) << std::flush;
  return check.can_start ? 0 : 1;
}

}  // namespace captions
