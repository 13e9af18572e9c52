/*
 * Points the scripted server at the log and reads it back; each read reopens the file, so it sees
 * what was added since.
 */
#include "support/request_log.h"

#include <fstream>

namespace captions::testing {

std::vector<std::pair<std::string, std::string>> RequestLog::env(
    std::vector<std::pair<std::string, std::string>> knobs) const {
  knobs.emplace_back("SCRIPTED_LLM_LOG", path_);
  return knobs;
}

std::vector<std::string> RequestLog::lines() const {
  std::vector<std::string> out;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<JsonValue> RequestLog::bodies() const {
  std::vector<JsonValue> out;
  for (const std::string& line : lines()) {
    // Lines that do not parse are skipped, so indexes may differ from lines().
    if (auto body = parse_json(line)) out.push_back(std::move(*body));
  }
  return out;
}

}  // namespace captions::testing
