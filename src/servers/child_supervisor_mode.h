#pragma once

// Watchdog mode: `<exe> --supervise-child <engine pid> -- <program> [args...]`
// runs <program> as a child and ends it as soon as the engine is gone, so a
// model server never outlives the engine, even one killed with SIGKILL.
namespace captions {

// Returns -1 when the command line is not of that form (the caller goes on
// with its other modes), 2 for a bad engine id, 126 when the child could not
// be forked, 0 when the watchdog ended the child (engine gone, or SIGTERM /
// SIGINT received), and otherwise the child's own decoded exit status (127
// when its program could not be executed; 1 when its status was lost).
int run_child_supervisor_mode(int argc, char** argv);

// The same, but always on the polling fallback used when no process watcher
// can be set up (there SIGTERM and SIGINT stay blocked and are not acted on).
int run_child_supervisor_mode_polling(int argc, char** argv);

}  // namespace captions
