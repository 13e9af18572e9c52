#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/unique_fd.h"

namespace captions {

// Where an output file named on the command line really goes.
struct OutputTarget {
  enum class Kind {
    kNew,      // nothing there yet: `name` is created in `folder`
    kRegular,  // a regular file, perhaps behind symbolic links: `name` in `folder` is replaced
    kInPlace,  // a device, FIFO or socket: written where it is, never replaced
  };
  Kind kind = Kind::kNew;
  // kNew, kRegular: the folder that holds the file (an O_PATH descriptor,
  // so the later steps need not look the folder up again) and its name in
  // it; for a symbolic link, the folder and name of the file it leads to.
  UniqueFd folder;
  std::string name;
  // kRegular: the file as found (its mode and owner are kept).
  struct stat existing {};
};

// Resolves `path`. False with the reason in `reason` when the path cannot
// be written: a folder (or a link to one), a block device, a symbolic link
// to a missing file, a missing or unsearchable folder, an empty path.
bool resolve_output_target(const std::string& path, OutputTarget* target, std::string* reason);

}  // namespace captions
