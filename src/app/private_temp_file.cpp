/*
 * Creates a file under a random name in an open folder, then either renames it into place or
 * removes it. The stored name decides which: it is set once the open succeeds and cleared once the
 * rename does, so the destructor unlinks only what is still temporary. The folder descriptor is
 * borrowed, never closed here, and must stay open as long as the object needs it.
 */
#include "app/private_temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "common/error_out.h"

namespace captions {
namespace {

constexpr int kNameTries = 64;

std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) == static_cast<ssize_t>(sizeof bits)) return bits;
  std::random_device device;  // without getrandom: the library's own source
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

UniqueFd open_new_private_file(int folder_fd, const std::string& name) {
  return UniqueFd(::openat(folder_fd, name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
}

std::string random_temp_name() {
  char hex[17];
  // Sixteen zero-padded digits and the terminating NUL fill the 17 bytes exactly.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random_bits()));
  return std::string(".tallowin-") + hex + ".tmp";
}

PrivateTempFile::~PrivateTempFile() {
  fd_.reset();
  if (!name_.empty()) ::unlinkat(folder_fd_, name_.c_str(), 0);
}

bool PrivateTempFile::create(int folder_fd, std::string* reason, const NameSource& next_name) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string name = next_name();
    UniqueFd fd = open_new_private_file(folder_fd, name);
    if (fd) {
      folder_fd_ = folder_fd;
      name_ = name;
      fd_ = std::move(fd);
      return true;
    }
    // Only a taken name is worth another try; any other error ends the loop at once.
    if (errno != EEXIST) return fail(reason, std::strerror(errno));
  }
  return fail(reason, std::strerror(EEXIST));
}

bool PrivateTempFile::rename_to(const std::string& name, std::string* reason) {
  if (::renameat(folder_fd_, name_.c_str(), folder_fd_, name.c_str()) != 0) {
    return fail(reason, std::strerror(errno));
  }
  name_.clear();
  return true;
}

}  // namespace captions
