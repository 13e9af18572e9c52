#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/private_log_file.h"

namespace captions {
namespace {

// Says why through `error`, when the caller asks; false.
bool report(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string system_reason(int error_number) { return std::strerror(error_number); }

// Makes each missing folder of `dir` (this user's alone); folders already
// there are left as they are.
bool make_folders(const std::string& dir, std::string* error) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string folder = dir.substr(0, slash);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return report(error, "cannot create " + folder + ": " + system_reason(errno));
    }
    if (slash == std::string::npos) return true;
  }
}

// What is wrong with the opened file for a private log, or empty.
std::string refusal(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_uid != ::geteuid()) return "owned by another user";
  if (info.st_nlink != 1) return "has other names (hard links)";
  return {};
}

}  // namespace

UniqueFd open_private_log_file(const std::string& path, off_t start_over_at, std::string* error) {
  const auto refuse = [&](const std::string& where, const std::string& why) {
    report(error, where + ": " + why);
    return UniqueFd();
  };
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return refuse(path, "not a file name");
  if (!make_folders(dir, error)) return {};
  // The folder is the user's choice and may be reached through links; the
  // file itself never is.
  const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return refuse(dir, system_reason(errno));
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // open up until somebody reads it.
  UniqueFd file(::openat(folder.get(), name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (!file) return refuse(path, errno == ELOOP ? std::string("a symbolic link") : system_reason(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return refuse(path, system_reason(errno));
  if (const std::string why = refusal(info); !why.empty()) return refuse(path, why);
  if ((info.st_mode & 07777) != kFileMode && ::fchmod(file.get(), kFileMode) != 0) {
    return refuse(path, system_reason(errno));
  }
  if (info.st_size >= start_over_at && ::ftruncate(file.get(), 0) != 0) return refuse(path, system_reason(errno));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace captions
