#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/capped_output_copier.h"

// A model server's standard output and error, kept when the user names a
// folder for them (--server-log, "serverLogDir"): one file per server role,
// llama-server-<role>.log, mode 0600, each launch appended after a line
// that marks it. Without a folder the output goes nowhere.
namespace captions {

inline constexpr std::string_view kTranslationServerRole = "translate";
inline constexpr std::string_view kAsrHighServerRole = "asr-high";

// A log never grows past this: a launch's output stops there (with a note
// saying so) and the rest is read and dropped.
inline constexpr off_t kServerLogCapBytes = 1024 * 1024;
// A launch that finds less room than this left starts the file over, so
// the newest launch's own output is always there to read.
inline constexpr off_t kServerLogLaunchRoom = 256 * 1024;

// <dir>/llama-server-<role>.log; empty when `dir` is.
std::string server_log_path(const std::string& dir, std::string_view role);

// Opens the log at `log_path` for one launch and starts copying into it
// what is written to the copier's pipe. Null, with the reason, when the
// file cannot be had safely.
std::unique_ptr<CappedOutputCopier> start_server_log(const std::string& log_path, std::string* error);

// Appended to the error of a server that did not come up: where its output
// is, or how to keep it (`log_setting` names the setting; empty: nothing).
std::string server_output_note(const std::string& log_path, const std::string& log_setting);

}  // namespace captions
