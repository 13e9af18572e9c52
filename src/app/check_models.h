#pragma once

#include <string>
#include <vector>

#include "protocol/engine_config.h"

namespace captions {

// What a models check found for one model role.
struct ModelRoleCheck {
  std::string role;
  std::string path;     // empty: nothing found
  std::string verdict;  // "ok", "missing", "invalid", "not found", "not used"
  std::string reason;   // why it is invalid; empty otherwise
  bool blocks_start = false;
};

struct ModelsCheck {
  std::vector<ModelRoleCheck> roles;
  // The llama-server a run would use: found where a start looks for it and
  // asked for its version (only when this run starts a server). It does not
  // count towards can_start.
  ModelRoleCheck server;
  bool can_start = false;
};

// Resolves the models folder of `config` as a start would and checks every
// file found (structure only: nothing is loaded, no server is started).
ModelsCheck check_models(const EngineConfig& config);

// One line per role ("<role>\t<path or missing>\t<verdict>[: <reason>]"),
// the llama-server line, then "<tier> tier: can start" or "... cannot start".
std::string format_models_check(const ModelsCheck& check, const EngineConfig& config);

// `tallowin --check-models DIR`: prints the check to standard output; 0 when
// the tier can start, 1 when it cannot.
int run_check_models(const EngineConfig& config);

}  // namespace captions
