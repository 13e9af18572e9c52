#include "servers/llama_server_args.h"

#include <filesystem>
#include <system_error>

namespace captions {

std::string absolute_server_path(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

std::vector<std::string> llama_server_args(const LlamaServerSpec& spec, const ServerEndpoint& endpoint) {
  std::vector<std::string> args = {spec.binary_path, "-m", spec.model_path, "--host"};
  if (endpoint.uses_socket()) {
    // llama-server listens on a Unix-domain socket for a host ending ".sock".
    args.push_back(endpoint.socket_path);
  } else {
    args.insert(args.end(), {"127.0.0.1", "--port", std::to_string(endpoint.port)});
  }
  args.insert(args.end(), {
                              "-t",
                              std::to_string(spec.threads < 1 ? kDefaultThreadCount : spec.threads),
                              "-c",
                              std::to_string(spec.ctx_size < 1 ? kDefaultServerContextSize : spec.ctx_size),
                              "-ngl",
                              std::to_string(spec.gpu_layers < 0 ? 0 : spec.gpu_layers),
                              "-fa",
                              "on",
                              "--parallel",
                              "1",
                              "--cache-ram",
                              std::to_string(spec.cache_ram_mib < 0 ? 0 : spec.cache_ram_mib),
                              "--no-webui",
                              "--no-slots",
                              // llama-server puts an Access-Control-Allow-Origin header on
                              // every answer (no option leaves it out): one that equals no
                              // origin a browser sends lets no web page read an answer.
                              "--cors-origins",
                              "none",
                              "--no-cors-credentials",
                          });
  if (!spec.mmproj_path.empty()) {
    args.push_back("--mmproj");
    args.push_back(spec.mmproj_path);
  }
  return args;
}

}  // namespace captions
