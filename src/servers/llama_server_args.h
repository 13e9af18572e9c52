#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "servers/llama_server_spec.h"
#include "servers/server_endpoint.h"

namespace captions {

// The llama-server command line for `spec` taking requests at `endpoint`
// ("--host <socket path>", or "--host 127.0.0.1 --port <n>"); the first
// element is the program path. Out-of-range numbers take their defaults (4
// threads, 2048 context, 0 GPU layers, 0 MiB prompt cache). The server
// gets no web UI, no "/slots", and no answer a web page of another origin
// may read; its key is not on the command line (every user can read that).
std::vector<std::string> llama_server_args(const LlamaServerSpec& spec, const ServerEndpoint& endpoint);

// Where llama-server reads its API key from: the environment, which only
// this user can read.
inline constexpr std::string_view kServerApiKeyVariable = "LLAMA_API_KEY";

// Variables of the engine's environment that never reach a server:
// llama-server takes any of its options from LLAMA_* variables (metrics,
// "/props" writes, tools, CORS, ...) and shows whole prompts in "/slots"
// with LLAMA_SERVER_SLOTS_DEBUG, Google Cloud's AIP_* switches move it
// to another port and routes, and a server on shared ggml libraries loads
// the library GGML_BACKEND_PATH names. A server's settings come from its
// command line alone (and its key, set explicitly).
inline constexpr std::array<std::string_view, 3> kServerEnvPrefixesDropped = {"LLAMA_", "AIP_", "GGML_"};

// The current folder of every llama-server run (and of its watchdog): ggml
// loads each `libggml-<backend>-*.so` it finds in the current folder, so a
// server started in the user's folder of the moment (a download folder, a
// shared one) would run whatever library someone left there. Only root can
// write to "/". The server's paths are made absolute for it.
inline constexpr const char* kServerWorkingDir = "/";

// `path` as seen from the engine's current folder, absolute; empty stays
// empty, and a path that cannot be resolved is returned as it is.
std::string absolute_server_path(const std::string& path);

}  // namespace captions
