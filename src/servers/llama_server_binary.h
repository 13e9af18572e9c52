#pragma once

#include <string>

// Which llama-server executable a launch runs.
namespace captions {

inline constexpr const char* kLlamaServerName = "llama-server";
// Where an installed engine keeps its server, from the folder of its own
// executable (<prefix>/bin/tallowin beside <prefix>/libexec/tallowin/). The
// build tree mirrors it: src/libexec/tallowin/llama-server there leads to
// the build's own copy.
inline constexpr const char* kBundledLlamaServer = "../libexec/tallowin/llama-server";

// Where to look for a server that was not named by path.
struct LlamaServerPlaces {
  std::string own_executable;  // the running program; empty: no bundled server
  std::string search_path;     // PATH's form
};

// The running program and this process's PATH.
LlamaServerPlaces llama_server_places();

// The executable for `requested` (a host's llamaBin, --llama-bin):
//  - a value with a slash is a path and is used as it is (a program that is
//    not there fails at its launch, as before);
//  - a name without a slash is looked up on the search path, as a shell
//    would;
//  - empty: the server bundled beside the running program, else
//    llama-server on the search path.
// Empty, with what was tried in *error, when nothing is found; when none was
// named, the error ends by saying how to name one (`setting`, if given).
std::string find_llama_server(const std::string& requested, const LlamaServerPlaces& places, std::string* error,
                              std::string_view setting = {});

// Whether a llama-server executable runs: `<path> --version`, with
// `library_dir` first on its library path, given a few seconds.
struct LlamaServerProbe {
  bool runs = false;
  std::string version;  // its "version: ..." line (or first line of output) when it runs
  std::string problem;  // why it does not: its exit status and first line of output
};
LlamaServerProbe probe_llama_server(const std::string& path, const std::string& library_dir);

}  // namespace captions
