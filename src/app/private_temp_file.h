#pragma once

#include <functional>
#include <string>

#include "platform/unique_fd.h"

namespace captions {

// Opens a new file `name` in the folder `folder_fd` for writing, readable
// by its owner only (0600). O_CREAT|O_EXCL|O_NOFOLLOW: whatever already
// has that name (a file, a symbolic link) is never opened or followed; the
// open fails with EEXIST instead.
UniqueFd open_new_private_file(int folder_fd, const std::string& name);

// ".tallowin-" followed by 16 random hexadecimal digits and ".tmp".
std::string random_temp_name();

// A temporary file in a folder, under a name nobody can predict, removed
// again when it goes out of scope unless it was renamed away.
class PrivateTempFile {
 public:
  using NameSource = std::function<std::string()>;

  PrivateTempFile() = default;
  ~PrivateTempFile();
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;

  // Creates the file with open_new_private_file under names from
  // `next_name`, taking the next one while a name is taken (a few dozen
  // tries). False with errno's text in `reason`.
  bool create(int folder_fd, std::string* reason, const NameSource& next_name = random_temp_name);

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Renames the file to `name` in the same folder, replacing what is there.
  bool rename_to(const std::string& name, std::string* reason);

 private:
  int folder_fd_ = -1;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace captions
