#pragma once

#include "platform/unique_fd.h"

namespace captions {

// A pipe whose two ends are closed on exec; false (errno set) when none.
bool make_cloexec_pipe(UniqueFd& read_end, UniqueFd& write_end);

}  // namespace captions
