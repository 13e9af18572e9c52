#pragma once

#include <string>

namespace captions {

// What llama-server would refuse before loading anything: a path that is not
// a regular file, or one without the GGUF magic. `error` (when given)
// receives "<path>: <what is wrong>".
bool check_gguf_model(const std::string& path, std::string* error);

}  // namespace captions
