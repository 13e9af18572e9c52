#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace captions::testing {

// A file, named after the running test, in which the scripted model server
// writes one JSON line per chat request (SCRIPTED_LLM_LOG). Removed when
// the object goes away.
class RequestLog {
 public:
  explicit RequestLog(const std::string& tag);
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  const std::string& path() const { return path_; }
  // `knobs` plus the entry that makes the server write here.
  std::vector<std::pair<std::string, std::string>> env(
      std::vector<std::pair<std::string, std::string>> knobs) const;
  // The raw lines and the parsed request bodies written so far.
  std::vector<std::string> lines() const;
  std::vector<JsonValue> bodies() const;

 private:
  std::string path_;
};

}  // namespace captions::testing
