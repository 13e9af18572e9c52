#pragma once

#include <string_view>

// The private folders (platform/private_runtime_dir.h) that hold the model
// servers' sockets: one per server launch, removed by whoever ends the
// server (the supervisor's stop, or the watchdog when it ends), and by a
// later engine when both were killed.
namespace captions {

inline constexpr const char* kServerDirPrefix = "tallowin";
inline constexpr std::string_view kServerSocketName = "llama-server.sock";
// How the engine names the folder to the watchdog (its command line is
// fixed); the watchdog keeps it from the server.
inline constexpr const char* kWatchdogServerDirVariable = "TALLOWIN_SERVER_DIR";

}  // namespace captions
