#pragma once

#include <functional>
#include <memory>

#include "platform/process_watcher.h"

// Watchdog mode: `<exe> --supervise-child <engine pid> -- <program> [args...]`
// runs <program> as a child and ends it as soon as the engine is gone, so a
// model server never outlives the engine, even one killed with SIGKILL. The
// child is also tied to the watchdog itself: it is killed when the watchdog
// dies, so killing the watchdog cannot orphan it either. When the engine
// names the server's private socket folder in TALLOWIN_SERVER_DIR, the
// watchdog keeps that variable from the child and removes the folder once
// the child has ended. The child writes to the watchdog's own standard
// output and error.
namespace captions {

// Returns -1 when the command line is not of that form (the caller goes on
// with its other modes), 2 for a bad engine id, 126 when the child could not
// be forked, 0 when the watchdog ended the child (engine gone, or SIGTERM /
// SIGINT received), and otherwise the child's own decoded exit status (127
// when its program could not be executed; 1 when its status was lost).
int run_child_supervisor_mode(int argc, char** argv);

// The same on the polling fallback used when no process watcher can be set
// up, or when it cannot watch signals: child and engine are checked every
// 100 ms, and a SIGTERM or SIGINT is taken up at the next check.
int run_child_supervisor_mode_polling(int argc, char** argv);

// The same with the watcher `make_watcher` creates (null: polling). For
// tests of the fallbacks.
int run_child_supervisor_mode_with(int argc, char** argv,
                                   const std::function<std::unique_ptr<ProcessWatcher>()>& make_watcher);

}  // namespace captions
