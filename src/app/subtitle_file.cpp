#include "app/subtitle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"

namespace captions {

namespace {

std::string temporary_path(const std::string& path) {
  return path + ".tmp." + std::to_string(::getpid());
}

bool fail(std::string* error, const std::string& path, int err) {
  if (error != nullptr) *error = "cannot write " + path + ": " + std::strerror(err);
  return false;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

UniqueFd create_temporary(const std::string& temp) {
  return UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

}  // namespace

bool check_file_writable(const std::string& path, std::string* error) {
  if (path.empty()) return fail(error, path, ENOENT);
  // The rename at the end would fail on a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(error, path, EISDIR);
  const std::string temp = temporary_path(path);
  UniqueFd fd = create_temporary(temp);
  if (!fd) return fail(error, path, errno);
  fd.reset();
  ::unlink(temp.c_str());
  return true;
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string* error) {
  const std::string temp = temporary_path(path);
  UniqueFd fd = create_temporary(temp);
  if (!fd) return fail(error, path, errno);
  if (!write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
    const int err = errno;
    fd.reset();
    ::unlink(temp.c_str());
    return fail(error, path, err);
  }
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(error, path, err);
  }
  return true;
}

}  // namespace captions
