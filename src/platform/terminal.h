#pragma once

namespace captions {

// True when `fd` is a terminal (a person is at the other end), not a pipe,
// socket or file.
bool is_terminal(int fd);

// The width of the terminal on `fd` in columns; 0 when it is not a terminal
// or does not say.
int terminal_columns(int fd);

}  // namespace captions
