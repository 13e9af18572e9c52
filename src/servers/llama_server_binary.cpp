/*
 * Settles which llama-server executable a launch runs and tests whether one works. The search
 * takes its places as an argument, so its result follows from them and from the files on disk. The
 * probe does a short trial run under the launch's folder and library path rules, then boils the
 * output down to one line: a version on success, a reason on failure.
 */
#include "servers/llama_server_binary.h"

#include <filesystem>
#include <string_view>

#include "common/error_out.h"
#include "platform/captured_run.h"
#include "platform/executable_path.h"
#include "platform/executable_search.h"
#include "platform/library_path.h"
#include "servers/llama_server_args.h"

namespace captions {
namespace {

// Failure text shows this divided by 1000 in whole numbers, so 10000 reads "10 s" but 1500 would
// read "1 s".
constexpr int kProbeTimeoutMs = 10000;
constexpr std::size_t kProbeOutputLimit = 8192;
constexpr int kNotExecuted = 127;

// The line of `output` that starts with `prefix`, else its first line that
// is not empty.
std::string telling_line(std::string_view output, std::string_view prefix) {
  std::string first;
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    std::string_view line = output.substr(0, lf);
    // Without this, a line holding just CR would count as not empty and become the fallback.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return std::string(line);
    if (first.empty() && !line.empty()) first = line;
    // The last line may lack its LF. Going on would compute npos + 1, which wraps to 0, remove
    // nothing and loop forever.
    if (lf == std::string_view::npos) break;
    output.remove_prefix(lf + 1);
  }
  return first;
}

std::string bundled_server(const std::string& own_executable) {
  if (own_executable.empty()) return {};
  const std::filesystem::path own(own_executable);
  // For /opt/app/bin/tallowin this gives /opt/app/libexec/tallowin/llama-server. The ".." is
  // resolved in the text alone, without following symlinks.
  return (own.parent_path() / kBundledLlamaServer).lexically_normal().string();
}

}  // namespace

LlamaServerPlaces llama_server_places() { return {current_executable_path(), program_search_path()}; }

std::string find_llama_server(const std::string& requested, const LlamaServerPlaces& places, std::string* error,
                              std::string_view setting) {
  if (requested.find('/') != std::string::npos) return requested;
  if (!requested.empty()) {
    std::string found = find_on_search_path(requested, places.search_path);
    if (found.empty()) set_error(error, "llama-server \"" + requested + "\" is not on PATH");
    return found;
  }
  const std::string bundled = bundled_server(places.own_executable);
  if (is_executable_file(bundled)) return bundled;
  std::string found = find_on_search_path(kLlamaServerName, places.search_path);
  if (found.empty()) {
    set_error(error, "llama-server not found (looked for " + (bundled.empty() ? std::string() : bundled + " and ") +
                         "llama-server on PATH)" + (setting.empty() ? "" : "; name it with " + std::string(setting)));
  }
  return found;
}

// `path` should come from find_llama_server: a bare name would be taken as a file in the current
// folder, not looked up on PATH.
LlamaServerProbe probe_llama_server(const std::string& path, const std::string& library_dir) {
  SpawnRequest request;
  // Run where a server runs (see kServerWorkingDir): `--version` loads the
  // backends too.
  request.argv = {absolute_server_path(path), "--version"};
  request.working_dir = kServerWorkingDir;
  if (!library_dir.empty()) request.set_env.push_back(library_path_with(absolute_server_path(library_dir)));
  const CapturedRun run = run_capturing_output(std::move(request), kProbeTimeoutMs, kProbeOutputLimit);
  LlamaServerProbe probe;
  if (!run.started) {
    probe.problem = "could not be started";
  } else if (run.timed_out) {
    probe.problem = "`--version` did not finish within " + std::to_string(kProbeTimeoutMs / 1000) + " s";
  } else if (run.exit_code != 0) {
    probe.problem = "`--version` exited with " + std::to_string(run.exit_code) +
                    (run.exit_code == kNotExecuted ? " (not executable, or a library is missing)" : "");
  } else {
    probe.runs = true;
    probe.version = telling_line(run.output, "version:");
    return probe;
  }
  // Only failures get here, since success has returned above.
  const std::string said = telling_line(run.output, "error");
  if (!said.empty()) probe.problem += ": " + said;
  return probe;
}

}  // namespace captions
