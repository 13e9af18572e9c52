#pragma once

#include <string>

#include "common/thread_count.h"

namespace captions {

// Tokens of context a server is launched with: a sentence, its translation
// prompt and context, or an utterance's audio tokens with the transcript.
inline constexpr int kDefaultServerContextSize = 2048;
// How long a launched server may take to load its model and answer
// "/health".
inline constexpr int kModelServerReadyTimeoutMs = 45000;

// How to launch one llama-server child. Filled by the pipeline, read-only for
// the supervisor.
struct LlamaServerSpec {
  std::string binary_path;      // as find_llama_server takes it: a path, a name on PATH, or empty
  std::string library_dir;      // prepended to the child's library path; empty = unchanged
  std::string model_path;       // GGUF model; required
  std::string mmproj_path;      // multimodal projector; empty = none
  std::string supervisor_path;  // engine executable to run the server under as watchdog; empty = direct
  int port = 0;                 // fixed port when >= 1, else a free port is picked per attempt
  int threads = kDefaultThreadCount;  // "-t"; < 1 means the default
  int ctx_size = kDefaultServerContextSize;  // "-c"; < 1 means the default
  int gpu_layers = 0;           // "-ngl"; < 0 means 0
  int cache_ram_mib = 0;        // "--cache-ram"; < 0 means 0
  std::string log_path;         // file for the server's output (server_log.h); empty = none
  // How the user names the server and asks for its output to be kept
  // (`--llama-bin PATH ("llamaBin" in "start")`), for messages; empty: not
  // named in them.
  std::string binary_setting;
  std::string log_setting;
};

}  // namespace captions
