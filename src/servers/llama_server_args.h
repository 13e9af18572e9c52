#pragma once

#include <string>
#include <vector>

#include "servers/llama_server_spec.h"

namespace captions {

// The llama-server command line for `spec` listening on 127.0.0.1:port; the
// first element is the program path. Out-of-range numbers take their
// defaults (4 threads, 2048 context, 0 GPU layers, 0 MiB prompt cache).
std::vector<std::string> llama_server_args(const LlamaServerSpec& spec, int port);

}  // namespace captions
