/*
 * Builds the log path for a server role, starts the copier that fills that log for one launch, and
 * words the hint for a startup error. An empty path stands for no log, and the hint then falls
 * back to the setting's name.
 */
#include "servers/server_log.h"

#include <time.h>

#include "platform/private_log_file.h"

namespace captions {
namespace {

// "==== llama-server launched 2025-01-31 14:05:09 ====", local time.
std::string launch_line() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  char stamp[32] = "?";
  // Without a local time the stamp stays "?", so the launch is still marked.
  if (::localtime_r(&now, &local) != nullptr) ::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return std::string("==== llama-server launched ") + stamp + " ====\n";
}

}  // namespace

std::string server_log_path(const std::string& dir, std::string_view role) {
  if (dir.empty()) return {};
  return dir + (dir.ends_with('/') ? "" : "/") + "llama-server-" + std::string(role) + ".log";
}

std::unique_ptr<CappedOutputCopier> start_server_log(const std::string& log_path, std::string* error) {
  std::string why;
  // The limit passed is 1048576 - 262144 = 786432 bytes, 256 KiB below the cap.
  UniqueFd file = open_private_log_file(log_path, kServerLogCapBytes - kServerLogLaunchRoom, &why);
  std::unique_ptr<CappedOutputCopier> copier;
  if (file) {
    const std::string full_note =
        "\n==== output cut here: the log is kept under " + std::to_string(kServerLogCapBytes) + " bytes ====\n";
    copier = CappedOutputCopier::start(std::move(file), kServerLogCapBytes, launch_line(), full_note, &why);
  }
  // `why` comes from whichever step failed, opening or starting; a null `error` drops it.
  if (!copier && error != nullptr) *error = "cannot keep llama-server's output: " + why;
  return copier;
}

std::string server_output_note(const std::string& log_path, const std::string& log_setting) {
  if (!log_path.empty()) return "; its output is in " + log_path;
  if (log_setting.empty()) return {};
  return "; " + log_setting + " keeps its output";
}

}  // namespace captions
