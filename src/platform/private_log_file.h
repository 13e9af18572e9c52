#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace captions {

// Opens `path` to append to it, for this user alone: missing folders on the
// way are made with mode 0700; the file is created with mode 0600, or when
// it is there it must be a regular file of this user with no other name (a
// planted symbolic link, a FIFO, another user's file or a hard link is
// refused, never followed) and is set to 0600. A file of `start_over_at`
// bytes or more is emptied first. An invalid descriptor, with the reason in
// *error, when the file cannot be had.
UniqueFd open_private_log_file(const std::string& path, off_t start_over_at, std::string* error);

}  // namespace captions
