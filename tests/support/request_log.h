#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"

namespace captions::testing {

// A file in a folder of its own, in which the scripted model server writes
// one JSON line per chat request (SCRIPTED_LLM_LOG). Removed, with whatever
// else the test put beside it, when the object goes away.
class RequestLog {
 public:
  explicit RequestLog(const std::string& tag) : path_(dir_.file(tag + ".log")) {}

  const std::string& path() const { return path_; }
  // `knobs` plus the entry that makes the server write here.
  std::vector<std::pair<std::string, std::string>> env(
      std::vector<std::pair<std::string, std::string>> knobs) const;
  // The raw lines and the parsed request bodies written so far.
  std::vector<std::string> lines() const;
  std::vector<JsonValue> bodies() const;

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace captions::testing
