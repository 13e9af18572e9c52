/*
 * Makes a pipe and hands both ends to the caller's UniqueFd objects, flagged close-on-exec.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/cloexec_pipe.h"

namespace captions {

bool make_cloexec_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
#ifdef __linux__
  // In one step: another thread may fork meanwhile.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
#else
  if (::pipe(fds) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  // Both ends already belong to the caller's objects here, so a failed flag call leaks neither.
  return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
#endif
}

}  // namespace captions
